#include "app/zevsetup_dlg.h"

#include <algorithm>

#include "app/about_dlg.h"
#include "app/field_limits.h"
#include "gui/framework/message_box.h"
#include "gui/framework/win_app.h"
#include "firmware/firmware_update.h"
#include "firmware/flash_layout.h"
#include "firmware/maintenance_files.h"
#include "firmware/version_codes.h"
#include "link/loader_link.h"
#include "link/line_speeds.h"
#include "link/port_names.h"
#include "loader/loader_commands.h"
#include "loader/mac_address.h"
#include "logic/logic_steps.h"
#include "resources/app_icon.h"
#include "resources/string_table.h"
#include "setup/ip_address.h"
#include "setup/setup_record.h"

namespace res = zev::res;

CZevsetupDlg::CZevsetupDlg(CDialog* parent)
    : CDialog(IDD, parent), m_PortIndex(-1), m_SpeedIndex(-1), m_hIcon(res::FindIcon(res::kAppIcon)),
      m_ownSession(zev::MakeSystemSession()), m_session(m_ownSession.get()) {}

CZevsetupDlg::CZevsetupDlg(zev::BoxSession& session, CDialog* parent)
    : CDialog(IDD, parent), m_PortIndex(-1), m_SpeedIndex(-1), m_hIcon(res::FindIcon(res::kAppIcon)),
      m_session(&session) {}

zev::TargetIdentity CZevsetupDlg::GetTargetIdentity() const {
  zev::TargetIdentity id;
  id.loaderVersion = m_LoaderVersion;
  id.firmwareVersion = m_CurrentFirmware;
  id.logicVersion = m_CurrentLogic;
  id.serialNumber = m_SerialNumber;
  return id;
}

void CZevsetupDlg::SetTargetIdentity(const zev::TargetIdentity& identity) {
  m_LoaderVersion = identity.loaderVersion;
  m_CurrentFirmware = identity.firmwareVersion;
  m_CurrentLogic = identity.logicVersion;
  m_SerialNumber = identity.serialNumber;
}

bool CZevsetupDlg::UpdateOffered(uint16_t newestFirmware, uint16_t currentFirmware, uint16_t newestLogic,
                                 uint16_t currentLogic) {
  return newestFirmware != currentFirmware || newestLogic != currentLogic;
}

void CZevsetupDlg::ApplyUpdateRule() {
  m_UpdateButton.EnableWindow(UpdateOffered(m_NewestFirmware, m_CurrentFirmware, m_NewestLogic, m_CurrentLogic));
}

const MessageTable* CZevsetupDlg::GetMessageTable() const {
  static const MessageTable table = MessageTable()
                                        .SysCommand(&CZevsetupDlg::OnSysCommand)
                                        .Paint(&CZevsetupDlg::OnPaint)
                                        .QueryDragIcon(&CZevsetupDlg::OnQueryDragIcon)
                                        .Clicked(res::kConnectButton, &CZevsetupDlg::OnConnect)
                                        .Clicked(res::kTransmitButton, &CZevsetupDlg::OnTransmit)
                                        .Clicked(res::kCurrentButton, &CZevsetupDlg::OnCurrent)
                                        .Clicked(res::kUpdateButton, &CZevsetupDlg::OnUpdate)
                                        .Clicked(res::kEraseButton, &CZevsetupDlg::OnErase);
  return &table;
}

void CZevsetupDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, res::kEraseButton, m_EraseButton);
  DDX_Control(pDX, res::kTransmitButton, m_TransmitButton);
  DDX_Control(pDX, res::kConnectButton, m_ConnectButton);
  DDX_Control(pDX, res::kCurrentButton, m_CurrentButton);
  // The list holds the COM names, then the devices: an entry past the COM
  // names picks a device and leaves the COM choice as it was.
  int portEntry = PortListSelection();
  DDX_CBIndex(pDX, res::kPortList, portEntry);
  if (pDX->m_bSaveAndValidate && !pDX->Failed()) {
    const int device = portEntry - zev::kListedComPorts;
    if (device >= 0 && device < static_cast<int>(m_PortDevices.size())) {
      m_PortDevice = m_PortDevices[device];
    } else {
      m_PortIndex = portEntry;
      // A device given on the command line, which the list cannot show,
      // stays the one Connect opens.
      if (std::find(m_PortDevices.begin(), m_PortDevices.end(), m_PortDevice) != m_PortDevices.end()) {
        m_PortDevice.clear();
      }
    }
  }
  DDX_CBIndex(pDX, res::kSpeedList, m_SpeedIndex);
  DDX_Control(pDX, res::kUpdateButton, m_UpdateButton);
  DDX_Control(pDX, res::kLoaderLabel, m_LoaderLabel);
  DDX_Control(pDX, res::kStatusLine, m_StatusLine);
  DDX_Control(pDX, res::kNewestLogicLabel, m_NewestLogicLabel);
  DDX_Control(pDX, res::kCurrentLogicLabel, m_CurrentLogicLabel);
  DDX_Control(pDX, res::kNewestFirmwareLabel, m_NewestFirmwareLabel);
  DDX_Control(pDX, res::kCurrentFirmwareLabel, m_CurrentFirmwareLabel);
  DDX_Text(pDX, res::kIpAddressEdit, m_IpAddress);
  DDV_MaxChars(pDX, m_IpAddress, zev::kAddressFieldChars);
  DDX_Text(pDX, res::kSerialNumberLabel, m_SerialNumber);
  DDX_Text(pDX, res::kSubnetMaskEdit, m_SubnetMask);
  DDV_MaxChars(pDX, m_SubnetMask, zev::kAddressFieldChars);
  DDX_Text(pDX, res::kGatewayEdit, m_Gateway);
  DDV_MaxChars(pDX, m_Gateway, zev::kAddressFieldChars);
  DDX_Text(pDX, res::kMacLabel, m_MacText);
  DDX_Text(pDX, res::kHostIpEdit, m_HostIp);
  DDV_MaxChars(pDX, m_HostIp, zev::kAddressFieldChars);
  DDX_Text(pDX, res::kConfigFileEdit, m_ConfigFile);

  // Only the box's own address is checked as an address. The failure puts
  // the focus on the field exchanged last, the configuration file.
  if (pDX->m_bSaveAndValidate && !pDX->Failed() && zev::ParseIpAddress(m_IpAddress) == zev::kInvalidIpAddress) {
    MessageBox("Invalid IP address!", nullptr, MB_ICONEXCLAMATION);
    pDX->Fail();
  }
}

int CZevsetupDlg::PortListSelection() const {
  if (!m_PortDevice.empty()) {
    auto it = std::find(m_PortDevices.begin(), m_PortDevices.end(), m_PortDevice);
    if (it != m_PortDevices.end()) return zev::kListedComPorts + static_cast<int>(it - m_PortDevices.begin());
  }
  // A stored index past the COM names is no device: it selects nothing.
  return m_PortIndex >= 0 && m_PortIndex < zev::kListedComPorts ? m_PortIndex : -1;
}

bool CZevsetupDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  // The template holds the COM names; the devices present follow them.
  if (!m_PortDevices.empty()) {
    for (const std::string& device : m_PortDevices) Backend()->AddListEntry(WindowHandle(), res::kPortList, device);
    Backend()->SetListSelection(WindowHandle(), res::kPortList, PortListSelection());
  }

  if (CMenu* systemMenu = GetSystemMenu(false)) {
    std::string aboutText;
    res::LoadResourceString(res::kAboutMenuText, aboutText);
    if (!aboutText.empty()) {
      systemMenu->AppendMenu(MF_SEPARATOR);
      systemMenu->AppendMenu(MF_STRING, kAboutCommand, aboutText.c_str());
    }
  }
  SetIcon(m_hIcon, true);

  m_StatusLine.SetWindowText("");
  m_CurrentFirmware = 0;
  m_CurrentLogic = 0;
  m_LoaderVersion = 0;
  m_NewestFirmware = zev::FindNewestVersion("ZVFWIMG5");
  m_NewestLogic = zev::FindNewestVersion("ZVLOGIC0");
  m_NewestFirmwareLabel.SetWindowText(zev::VersionText(m_NewestFirmware));
  m_NewestLogicLabel.SetWindowText(zev::VersionText(m_NewestLogic));
  ShowMaintenanceDirectory();

  m_ConnectButton.EnableWindow(true);
  m_CurrentButton.EnableWindow(false);
  m_TransmitButton.EnableWindow(false);
  m_UpdateButton.EnableWindow(false);
  m_EraseButton.EnableWindow(false);
  return true;
}

namespace {

// Which maintenance file a step used or looked for, and where.
std::string MaintenanceFileText(const std::string& base, uint16_t newest) {
  const std::string dir = zev::MaintenanceDirectory();
  const std::string where = dir.empty() ? std::string("the program's directory (not found)") : dir;
  if (newest == 0) return "no " + base + ".nnn file in " + where;
  if (newest > 255) return base + "." + std::to_string(newest) + " in " + where + " is not a usable version";
  return zev::MaintenanceFilePath(base, newest);
}

}  // namespace

void CZevsetupDlg::ShowMaintenanceDirectory() {
  m_NewestFirmwareLabel.SetToolTipText(MaintenanceFileText(zev::kFirmwareBaseName, m_NewestFirmware));
  m_NewestLogicLabel.SetToolTipText(MaintenanceFileText("ZVLOGIC0", m_NewestLogic));
}

void CZevsetupDlg::StartFirmwareAndCloseLink() {
  // A box that was never reached has no firmware to start, and the line
  // must not claim otherwise.
  if (!Link().IsOpen()) return;
  BeginWaitCursor();
  m_StatusLine.SetWindowText("Starting firmware please wait....");
  // Handing the box back goes out even after a stop request. Nothing to
  // report if it fails: the dialog closes (or stays for a failed exchange)
  // all the same.
  zev::HandBackScope handBack(m_session->Stop());
  Commands().StartFirmware();
  Link().CloseLink();
  EndWaitCursor();
}

void CZevsetupDlg::OnOK() {
  StartFirmwareAndCloseLink();
  CDialog::OnOK();
}

void CZevsetupDlg::OnCancel() {
  StartFirmwareAndCloseLink();
  CDialog::OnCancel();
}

void CZevsetupDlg::OnSysCommand(unsigned commandId, long param) {
  if ((commandId & 0xFFF0) == kAboutCommand) {
    CAboutDlg about;
    about.DoModal();
  } else {
    CDialog::OnSysCommand(commandId, param);
  }
}

void CZevsetupDlg::OnPaint() {
  // Only reached when something outside minimises the dialog: it has no
  // minimise box of its own.
  if (!IsIconic()) return;
  EraseIconBackground();
  int iconWidth = GetSystemMetricsIconWidth();
  int iconHeight = GetSystemMetricsIconHeight();
  int width = 0, height = 0;
  GetClientRect(width, height);
  DrawIcon((width - iconWidth + 1) / 2, (height - iconHeight + 1) / 2, m_hIcon);
}

HICON CZevsetupDlg::OnQueryDragIcon() { return m_hIcon; }

zev::ResultCode CZevsetupDlg::ReadIdentity() {
  zev::TargetIdentity identity = GetTargetIdentity();
  const zev::ResultCode result = zev::ReadTargetIdentity(Commands(), identity);
  if (result == zev::kOk) SetTargetIdentity(identity);
  m_MacText = zev::MacText(m_SerialNumber);
  return result;
}

void CZevsetupDlg::ShowVersionLabels() {
  m_LoaderLabel.SetWindowText(zev::VersionText(m_LoaderVersion));
  m_CurrentFirmwareLabel.SetWindowText(zev::VersionText(m_CurrentFirmware));
  m_CurrentLogicLabel.SetWindowText(zev::VersionText(m_CurrentLogic));
}

const char* CZevsetupDlg::StepName(Step step) {
  switch (step) {
    case Step::kNone: return "";
    case Step::kSettings: return "checking the settings";
    case Step::kOpenPort: return "opening the serial port";
    case Step::kNegotiation: return "agreeing a line speed with the loader";
    case Step::kIdentify: return "reading the box's versions";
    case Step::kNoLoader: return "finding a ZEV5 loader";
    case Step::kFirmwareFile: return "reading the firmware file";
    case Step::kFirmwareErase: return "erasing the firmware sectors";
    case Step::kFirmwareProgram: return "programming the firmware";
    case Step::kFirmwareReadBack: return "reading the programmed firmware back";
    case Step::kLogicFile: return "reading the logic (JEDEC) file";
    case Step::kLogicIsp: return "switching the logic device into ISP mode";
    case Step::kLogicDevice: return "checking the logic device type";
    case Step::kLogicErase: return "erasing the logic device";
    case Step::kLogicProgram: return "programming the logic device";
    case Step::kLogicVerify: return "verifying the logic device";
    case Step::kFlashErase: return "erasing the flash sectors";
    case Step::kSetup: return "writing the setup";
  }
  return "";
}

void CZevsetupDlg::NoteFailure(Step step, zev::ResultCode code, bool fileProblem, zev::ResultCode cause) {
  // The first failure is the one that stopped the command.
  if (m_lastOutcome.step == Step::kNone) {
    m_lastOutcome.step = step;
    m_lastOutcome.resultCode = code;
    m_lastOutcome.causeCode = cause;
    m_lastOutcome.fileProblem = fileProblem;
  }
  m_lastOutcome.passed = false;
}

void CZevsetupDlg::OnConnect() {
  m_lastOutcome = {};
  if (!UpdateData(true)) {
    NoteFailure(Step::kSettings, zev::kOk);
    return;
  }

  BeginWaitCursor();
  SetStatus("Connecting to ZEV Loader ...");
  zev::ResultCode result = zev::kOk;
  Step failedStep = Step::kNone;
  std::string openFailure;
  for (int attempt = 0; attempt < m_ConnectAttempts; ++attempt) {
    if (m_OnConnectAttempt) m_OnConnectAttempt(attempt + 1, m_ConnectAttempts);
    const std::string port = m_PortDevice.empty() ? zev::PortName(m_PortIndex) : m_PortDevice;
    result = Link().OpenLink(port, zev::LineSpeedForIndex(m_SpeedIndex));
    if (result == zev::kOk) {
      result = ReadIdentity();
      failedStep = Step::kIdentify;
    } else {
      openFailure = Link().OpenFailureText();
      failedStep = openFailure.empty() ? Step::kNegotiation : Step::kOpenPort;
    }
    if (result == zev::kOk) {
      UpdateData(false);
      ShowVersionLabels();
      break;
    }
    // Every attempt starts from a closed link: the box may have been
    // switched on or plugged in meanwhile.
    Link().CloseLink();
    if (result == zev::kInterrupted) break;
  }
  EndWaitCursor();

  if (result != zev::kOk || m_LoaderVersion == 0) {
    Link().CloseLink();
    std::string text = result != zev::kOk ? "Cannot connect to ZEV loader!" : "There is no ZEV5 connected!";
    // The port's own complaint says what the technician can do about it.
    if (result != zev::kOk && failedStep == Step::kOpenPort) text += "\n\n" + openFailure;
    NoteFailure(result != zev::kOk ? failedStep : Step::kNoLoader, result);
    if (failedStep == Step::kOpenPort) m_lastOutcome.detail = openFailure;
    MessageBox(text);
    SetStatus("Connecting to ZEV loader failed!");
    return;
  }

  SetStatus("Connecting to ZEV Loader passed!");
  ShowVersionLabels();
  m_ConnectButton.EnableWindow(false);
  m_CurrentButton.EnableWindow(true);
  m_EraseButton.EnableWindow(true);
  m_TransmitButton.EnableWindow(true);
  ApplyUpdateRule();
  m_lastOutcome.passed = true;
}

void CZevsetupDlg::OnCurrent() {
  m_lastOutcome = {};
  BeginWaitCursor();
  SetStatus("Reading current versions, please wait.");
  const zev::ResultCode result = ReadIdentity();
  if (result == zev::kOk) {
    UpdateData(false);
    ShowVersionLabels();
  }
  EndWaitCursor();

  if (result != zev::kOk) {
    NoteFailure(Step::kIdentify, result);
    MessageBox(zev::kCommunicationFailed);
    SetStatus("Reading current versions failed!");
    return;
  }
  SetStatus("Reading current versions passed!");
  ApplyUpdateRule();
  m_lastOutcome.passed = true;
}

bool CZevsetupDlg::UpdateLogic() {
  zev::FuseMap map;
  const std::string uesText = zev::UesText(m_NewestLogic);
  const std::string path = zev::MaintenanceFilePath(zev::LogicFileBaseName(m_SerialNumber), m_NewestLogic);

  bool ok = ReadFuseMap(path, map) && EnterLogicIsp() && CheckLogicDevice() && EraseLogicDevice() &&
            ProgramLogicDevice(map) && VerifyLogicDevice(map) && SignLogicDevice(uesText);
  if (m_lastOutcome.step == Step::kLogicFile) {
    m_lastOutcome.detail = MaintenanceFileText(zev::LogicFileBaseName(m_SerialNumber), m_NewestLogic);
  }
  // Also after a failed read: a box left in ISP mode by an earlier attempt
  // gets its logic back.
  LeaveLogicIsp();
  return ok;
}

void CZevsetupDlg::OnUpdate() {
  m_lastOutcome = {};
  BeginWaitCursor();

  bool ok = true;
  if (m_NewestFirmware != m_CurrentFirmware) {
    zev::FirmwareStep reached = zev::FirmwareStep::kFile;
    zev::ImageProblem problem;
    const zev::ResultCode result = zev::UpdateFirmware(
        Commands(), m_session->FirmwareProgressShown(), m_NewestFirmware, [this](const std::string& text) { SetStatus(text); }, &reached,
        zev::FirmwareUpdateOptions{.mergeRecords = m_MergeRecords, .verify = m_VerifyImage}, &problem);
    if (result != zev::kOk) {
      const Step step = reached == zev::FirmwareStep::kFile      ? Step::kFirmwareFile
                        : reached == zev::FirmwareStep::kErase   ? Step::kFirmwareErase
                        : reached == zev::FirmwareStep::kReadBack ? Step::kFirmwareReadBack
                                                                 : Step::kFirmwareProgram;
      NoteFailure(step, result, result == zev::kBadImageFile);
      if (step == Step::kFirmwareFile) {
        // The file and what is wrong with it, told as verify tells it.
        m_lastOutcome.detail = problem.path.empty() || problem.path == zev::kFirmwareBaseName
                                   ? MaintenanceFileText(zev::kFirmwareBaseName, m_NewestFirmware)
                                   : problem.Text();
      }
      MessageBox("Firmware update failed!");
      ok = false;
    }
  }
  if (ok && m_NewestLogic != m_CurrentLogic) ok = UpdateLogic();
  if (ok) {
    const zev::ResultCode result = ReadIdentity();
    if (result == zev::kOk) {
      UpdateData(false);
      SetStatus("Updating firmware and logic passed!");
      ApplyUpdateRule();
      m_lastOutcome.passed = true;
    } else {
      NoteFailure(Step::kIdentify, result);
      ok = false;
    }
  }
  if (!ok) {
    SetStatus("Updating firmware and logic failed!");
    m_CurrentFirmware = 0;
    m_CurrentLogic = 0;
  }
  m_CurrentFirmwareLabel.SetWindowText(zev::VersionText(m_CurrentFirmware));
  m_CurrentLogicLabel.SetWindowText(zev::VersionText(m_CurrentLogic));
  EndWaitCursor();
}

void CZevsetupDlg::OnErase() {
  m_lastOutcome = {};
  if (AfxMessageBox("Erase Flash and EPLD?", MB_YESNO) != IDYES) return;

  BeginWaitCursor();
  SetStatus("Erasing Flash and EPLD ...");
  const bool logicOk = EnterLogicIsp() && CheckLogicDevice() && EraseLogicDevice();
  LeaveLogicIsp();
  m_CurrentLogic = 0;

  SetStatus("Erasing all flash sectors ...");
  // The flash goes whatever became of the logic device.
  zev::ResultCode result = zev::kOk;
  for (uint32_t sector : zev::kEraseSectors) {
    result = Commands().EraseSector(sector);
    if (result != zev::kOk) break;
  }
  m_CurrentFirmware = 0;

  if (logicOk && result == zev::kOk) {
    UpdateData(false);
    SetStatus("Erasing Flash and EPLD passed!");
    m_UpdateButton.EnableWindow(true);
    m_lastOutcome.passed = true;
  } else {
    // A failed logic part has noted itself already.
    if (result != zev::kOk) NoteFailure(Step::kFlashErase, result);
    SetStatus("Erasing Flash and EPLD failed!");
  }
  // The labels carry this spelling since the first release; scripts that
  // read the window look for it.
  m_CurrentFirmwareLabel.SetWindowText("unkown");
  m_CurrentLogicLabel.SetWindowText("unkown");
  EndWaitCursor();
}

void CZevsetupDlg::OnTransmit() {
  m_lastOutcome = {};
  if (!UpdateData(true)) {
    NoteFailure(Step::kSettings, zev::kOk);
    return;
  }

  BeginWaitCursor();
  SetStatus("Writing setup data ....");
  std::string fileProblem;
  const zev::ResultCode result =
      zev::WriteSetup(Commands(), m_IpAddress, m_SubnetMask, m_Gateway, m_HostIp, m_ConfigFile, &fileProblem);
  EndWaitCursor();

  if (result == zev::kOk) {
    SetStatus("Writing setup data passed");
    m_lastOutcome.passed = true;
    return;
  }
  NoteFailure(Step::kSetup, result, result == zev::kBadConfigFile || result == zev::kBadRegisterFile);
  // The message box says only that it failed; which file, and why, goes
  // where the details are read.
  m_lastOutcome.detail = fileProblem;
  SetStatus("Writing setup data failed!");
  MessageBox("Transfer failed!", "Error", MB_ICONEXCLAMATION);
}

// ---- logic steps

int CZevsetupDlg::ReadFuseMap(const std::string& path, zev::FuseMap& map) {
  SetStatus("Logic: Reading JEDEC File ...");
  const zev::FuseMapReadResult read = zev::ReadFuseMapFile(path, map);
  if (!read.ok) NoteFailure(Step::kLogicFile, read.code, true);
  // The reader holds the wait cursor from the marker line on, across the
  // message box of a bad row; the file is already closed here.
  if (read.markerFound) BeginWaitCursor();
  if (!read.ok) MessageBox(read.message);
  if (read.markerFound) EndWaitCursor();
  return read.ok ? 1 : 0;
}

// The short steps' common shape: the command under the wait cursor, the
// message box only after the cursor is back.
int CZevsetupDlg::RunLogicStep(Step step, bool counts,
                               const std::function<zev::LogicStepResult(zev::LoaderCommands&)>& run) {
  BeginWaitCursor();
  const zev::LogicStepResult r = run(Commands());
  EndWaitCursor();
  if (r.ok) return 1;
  if (counts) NoteFailure(step, r.code, false, r.cause);
  MessageBox(r.message);
  return 0;
}

int CZevsetupDlg::EnterLogicIsp() {
  return RunLogicStep(Step::kLogicIsp, true, [](zev::LoaderCommands& c) { return zev::SetLogicIsp(c, 1); });
}

int CZevsetupDlg::LeaveLogicIsp() {
  // Handing the logic back goes out even after a stop request; its result
  // never decides a command's outcome.
  zev::HandBackScope handBack(m_session->Stop());
  return RunLogicStep(Step::kLogicIsp, false, [](zev::LoaderCommands& c) { return zev::SetLogicIsp(c, 0); });
}

int CZevsetupDlg::CheckLogicDevice() { return RunLogicStep(Step::kLogicDevice, true, zev::CheckLogicDeviceType); }

int CZevsetupDlg::EraseLogicDevice() {
  SetStatus(zev::kLogicErasingText);
  return RunLogicStep(Step::kLogicErase, true, zev::EraseLogicFuses);
}

int CZevsetupDlg::ProgramLogicDevice(const zev::FuseMap& map) {
  SetStatus(zev::kLogicProgrammingText);
  return RunLogicStep(Step::kLogicProgram, true, [&](zev::LoaderCommands& c) {
    return zev::ProgramLogicFuses(c, map, [this](const std::string& text) { SetStatus(text); });
  });
}

int CZevsetupDlg::VerifyLogicDevice(const zev::FuseMap& map) {
  SetStatus(zev::kLogicVerifyingText);
  return RunLogicStep(Step::kLogicVerify, true, [&](zev::LoaderCommands& c) {
    return zev::VerifyLogicFuses(c, map, [this](const std::string& text) { SetStatus(text); });
  });
}

int CZevsetupDlg::SignLogicDevice(const std::string& uesText) {
  // No text of its own: the StatusLine keeps the verification's last one.
  BeginWaitCursor();
  const zev::LogicStepResult r = zev::SignLogicFuses(Commands(), uesText);
  EndWaitCursor();
  if (r.ok) return 1;
  // Writing the signature belongs to the programming, reading it back to the
  // verification, each with its own code.
  NoteFailure(r.code == zev::kLogicProgramFailed ? Step::kLogicProgram : Step::kLogicVerify, r.code, false, r.cause);
  MessageBox(r.message);
  return 0;
}
