/*
 * Implements the main dialog. Each button handler takes the dialog's fields, hands them to a
 * procedure on the box session, and copies the resulting identity, versions and outcome back into
 * members and labels. A WindowObserver lives for one procedure and turns its reports into status
 * texts, message boxes and the wait cursor. For Current, Update, Erase and Transmit, it holds back
 * a lost-connection notice until OfferConnectIfLost can add what the box may hold. At first only
 * Connect is enabled; a passed Connect enables Current, Erase and Transmit, and Update only when
 * ApplyUpdateRule or Erase offers it and the maintenance files are not refused.
 */
#include "app/zevsetup_dlg.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "app/about_dlg.h"
#include "setup/setup_inputs.h"
#include "gui/framework/message_box.h"
#include "gui/framework/text.h"
#include "gui/framework/win_app.h"
#include "firmware/firmware_update.h"
#include "firmware/maintenance_files.h"
#include "loader/version_codes.h"
#include "link/line_speeds.h"
#include "link/port_names.h"
#include "loader/mac_address.h"
#include "procedures/box_state.h"
#include "procedures/event_texts.h"
#include "resources/app_icon.h"
#include "resources/string_table.h"
#include "setup/ip_address.h"
#include "text/utf8.h"

namespace res = zev::res;

// What the procedures report, as this window has always shown it: StatusLine
// texts from the one table, message boxes under the program's title, and the
// wait cursor.
class CZevsetupDlg::WindowObserver : public zev::BoxObserver {
 public:
  // `identity` is the procedure's working copy, which OnIdentityRead copies back into the dialog;
  // `onIdentity` runs after that copy. The progress texts are chosen by the session's
  // FirmwareProgressShown setting.
  explicit WindowObserver(CZevsetupDlg& dlg, zev::TargetIdentity* identity = nullptr,
                          std::function<void()> onIdentity = nullptr)
      : m_dlg(dlg), m_progress(dlg.m_session->FirmwareProgressShown()), m_identity(identity),
        m_onIdentity(std::move(onIdentity)) {}

  void OnStatus(const zev::StatusPoint& point) override { m_dlg.SetStatus(zev::StatusText(point)); }
  void OnFlash(const zev::FlashEvent& event) override {
    // When ProgressTexts has no text for an event, the status line keeps its previous text.
    if (std::optional<std::string> text = m_progress.For(event)) m_dlg.SetStatus(*text);
  }
  // The flag is never reset, so one observer serves exactly one command.
  void OnConnectionLost(const zev::ConnectionLoss&) override { m_lost = true; }
  // Whether the port's device went away while this observer watched.
  bool LostConnection() const { return m_lost; }
  void OnNotice(const zev::Notice& notice) override {
    // Once the adapter has gone, the message waits until the command has
    // ended: only then is it known what the box may hold.
    if (m_holdOnLoss && !m_held && m_lost) {
      m_held = notice;
      return;
    }
    Show(notice, "");
  }
  // The commands whose end says what the box may hold hold back the
  // message of a lost connection for ShowHeld.
  void HoldNoticeOnLoss() { m_holdOnLoss = true; }
  // The message held back, with what the box may hold below it.
  void ShowHeld(const std::string& boxState) {
    // With nothing held nothing is shown, so OfferConnectIfLost followed by the destructor shows a
    // held notice at most once.
    if (!m_held) return;
    const zev::Notice held = *m_held;
    m_held.reset();
    Show(held, boxState);
  }
  // A held notice that no handler showed still appears when the observer goes, without a box
  // state.
  ~WindowObserver() override { ShowHeld(""); }
  void OnBusy(bool busy) override {
    if (busy) {
      m_dlg.BeginWaitCursor();
    } else {
      m_dlg.EndWaitCursor();
    }
  }
  void OnConnectAttempt(int attempt, int attempts) override {
    // The window itself never sets this callback, so the call is skipped unless a front end
    // installed one.
    if (m_dlg.m_OnConnectAttempt) m_dlg.m_OnConnectAttempt(attempt, attempts);
  }
  void OnIdentityRead() override {
    // The identity is copied into the dialog before the callback runs, so the callback's
    // UpdateData(false) shows the new serial number and MAC text.
    if (m_identity != nullptr) m_dlg.TakeIdentity(*m_identity);
    if (m_onIdentity) m_onIdentity();
  }

 private:
  void Show(const zev::Notice& notice, const std::string& boxState) {
    std::string text = zev::NoticeText(notice);
    // With boxState "X", the text gains a blank line and then "Box state: X.".
    if (!boxState.empty()) text += "\n\nBox state: " + boxState + ".";
    // The caption comes from the notice's kind, and kinds that NoticeExclaims picks get the
    // exclamation icon.
    m_dlg.MessageBox(text, zev::NoticeCaption(notice.kind), zev::NoticeExclaims(notice.kind) ? MB_ICONEXCLAMATION : MB_OK);
  }

  CZevsetupDlg& m_dlg;
  bool m_lost = false;
  bool m_holdOnLoss = false;
  std::optional<zev::Notice> m_held;
  zev::ProgressTexts m_progress;
  zev::TargetIdentity* m_identity;
  std::function<void()> m_onIdentity;
};

// m_session points into m_ownSession, which the class declares before m_session, as this
// initialiser order needs. The indices start at -1, meaning no selection until the application
// sets them.
CZevsetupDlg::CZevsetupDlg(CDialog* parent)
    : CDialog(IDD, parent), m_PortIndex(-1), m_SpeedIndex(-1), m_hIcon(res::FindIcon(res::kAppIcon)),
      m_ownSession(zev::MakeSystemSession()), m_session(m_ownSession.get()) {}

// m_ownSession stays empty; every procedure runs on the caller's session.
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

void CZevsetupDlg::ApplyUpdateRule() {
  const bool offered = zev::UpdateNeeded(m_NewestFirmware, m_CurrentFirmware, m_NewestLogic, m_CurrentLogic).Any();
  OfferUpdate(offered);
}

void CZevsetupDlg::OfferUpdate(bool offered) {
  // A refusal only matters when Update would be offered; without one, `offered` passes through
  // unchanged.
  if (offered && !m_FilesRefusal.empty()) {
    // New firmware from one folder and old logic from another is not an update.
    if (!m_FilesRefusalShown) {
      m_FilesRefusalShown = true;
      MessageBox(m_FilesRefusal.c_str(), nullptr, MB_ICONEXCLAMATION);
    }
    offered = false;
  }
  // Every call sets the button outright, so not being offered also disables an Update that was
  // enabled.
  m_UpdateButton.EnableWindow(offered);
}

const MessageTable* CZevsetupDlg::GetMessageTable() const {
  // Built once, on the first call, and shared by every dialog; the entries are member pointers,
  // called on whichever dialog receives the message.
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
  // Only when copying from the window into members, and only if the exchange has not failed so
  // far; when loading, the entry computed above is written to the list.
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
  // All four address fields share this limit; the configuration file has none here.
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
  if (pDX->m_bSaveAndValidate && !pDX->Failed() && !zev::IsUsableBoxAddressText(m_IpAddress)) {
    MessageBox("Invalid IP address!", nullptr, MB_ICONEXCLAMATION);
    pDX->Fail();
  }
}

int CZevsetupDlg::PortListSelection() const {
  // A device that is no longer among m_PortDevices falls back to the COM index. Example: with N
  // COM names and devices {a, b}, a device of b gives N+1.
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
    // Set again once the device entries exist, since a selection past the COM names needs them.
    Backend()->SetListSelection(WindowHandle(), res::kPortList, PortListSelection());
  }

  if (CMenu* systemMenu = GetSystemMenu(false)) {
    std::string aboutText;
    res::LoadResourceString(res::kAboutMenuText, aboutText);
    // A missing or empty resource string leaves the system menu without the About item.
    if (!aboutText.empty()) {
      systemMenu->AppendMenu(MF_SEPARATOR);
      // kAboutCommand has its low four bits clear, as the mask in OnSysCommand expects.
      systemMenu->AppendMenu(MF_STRING, kAboutCommand, aboutText.c_str());
    }
  }
  SetIcon(m_hIcon, true);

  m_StatusLine.SetWindowText("");
  // The box's versions start at zero until a procedure reads them.
  m_CurrentFirmware = 0;
  m_CurrentLogic = 0;
  m_LoaderVersion = 0;
  // Looked up once: Update and the tooltips work from what was found here.
  m_Files = zev::FindMaintenanceFiles();
  m_NewestFirmware = m_Files.newestFirmware;
  m_NewestLogic = m_Files.newestLogic;
  // A non-empty split is what keeps Update disabled in OfferUpdate.
  m_FilesRefusal = m_Files.split;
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

void CZevsetupDlg::ShowMaintenanceDirectory() {
  m_NewestFirmwareLabel.SetToolTipText(zev::MaintenanceFileText(m_Files.directory, zev::kFirmwareBaseName, m_NewestFirmware));
  m_NewestLogicLabel.SetToolTipText(zev::MaintenanceFileText(m_Files.directory, "ZVLOGIC0", m_NewestLogic));
}

void CZevsetupDlg::StartFirmwareAndCloseLink() {
  // The observer has no identity to fill, so only status texts, notices and the cursor show while
  // the box is handed back.
  WindowObserver observer(*this);
  zev::HandBackBox(*m_session, observer);
}

void CZevsetupDlg::OfferConnectIfLost(WindowObserver& observer, zev::BoxCommand command, uint32_t changesBefore) {
  // If the connection stayed, no notice was held, so there is nothing to add.
  if (!observer.LostConnection()) return;
  const zev::Failure& failure = m_lastOutcome.failure;
  // When the failure is the loss itself, the step that was running when it happened decides what
  // the box may hold.
  const zev::Step step = failure.step == zev::Step::kConnectionLost ? failure.lostDuring : failure.step;
  // The difference counts the changes this command alone sent: before 5 and after 8 gives 3.
  // Unsigned subtraction stays right across one wrap of the counter.
  observer.ShowHeld(zev::StateAfterStop(command, step, m_session->Commands().ChangesSent() - changesBefore));
  // If the procedure left the link open, the buttons stay as they are.
  if (m_session->Link().IsOpen()) return;
  m_ConnectButton.EnableWindow(true);
  m_CurrentButton.EnableWindow(false);
  m_TransmitButton.EnableWindow(false);
  m_UpdateButton.EnableWindow(false);
  m_EraseButton.EnableWindow(false);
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
    // Any other system command goes to the base class.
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
  // Centres the icon, with the +1 rounding odd differences up. Example: a client 37 wide and an
  // icon 32 wide gives (37 - 32 + 1) / 2 = 3.
  DrawIcon((width - iconWidth + 1) / 2, (height - iconHeight + 1) / 2, m_hIcon);
}

HICON CZevsetupDlg::OnQueryDragIcon() { return m_hIcon; }

void CZevsetupDlg::TakeIdentity(const zev::TargetIdentity& identity) {
  SetTargetIdentity(identity);
  m_MacText = zev::MacText(m_SerialNumber);
}

void CZevsetupDlg::ShowVersionLabels() {
  m_LoaderLabel.SetWindowText(zev::VersionText(m_LoaderVersion));
  m_CurrentFirmwareLabel.SetWindowText(zev::VersionText(m_CurrentFirmware));
  m_CurrentLogicLabel.SetWindowText(zev::VersionText(m_CurrentLogic));
}

void CZevsetupDlg::OnConnect() {
  // Cleared first, so a handler that stops early never reports the previous command's outcome.
  m_lastOutcome = {};
  if (!UpdateData(true)) {
    // A failed data exchange is recorded as a kSettings failure with code kOk, and nothing is sent
    // to the box.
    m_lastOutcome.Fail(zev::Step::kSettings, zev::kOk);
    return;
  }
  // The procedure works on this copy. Once identification has been read, the observer copies it
  // back and refreshes the fields and version labels.
  zev::TargetIdentity identity = GetTargetIdentity();
  WindowObserver observer(*this, &identity, [this] {
    UpdateData(false);
    ShowVersionLabels();
  });
  zev::ConnectInput input;
  // An explicit device wins over the COM index. Either name then goes through the [Ports] map
  // before it is opened.
  input.port = zev::ResolvePort(m_PortDevice.empty() ? zev::PortName(m_PortIndex) : m_PortDevice, m_PortMap);
  input.speed = zev::LineSpeedForIndex(m_SpeedIndex);
  input.attempts = m_ConnectAttempts;
  m_lastOutcome = zev::ConnectBox(*m_session, input, identity, observer);
  // The MAC text follows every identification that was tried.
  const zev::Step failed = m_lastOutcome.failure.step;
  if (failed == zev::Step::kIdentify || failed == zev::Step::kNoLoader) m_MacText = zev::MacText(m_SerialNumber);
  // A failed Connect leaves the buttons as they were.
  if (!m_lastOutcome.passed) return;

  ShowVersionLabels();
  m_ConnectButton.EnableWindow(false);
  m_CurrentButton.EnableWindow(true);
  m_EraseButton.EnableWindow(true);
  m_TransmitButton.EnableWindow(true);
  // Decided last, once the box's versions are known.
  ApplyUpdateRule();
}

void CZevsetupDlg::OnCurrent() {
  // Current needs no field from the window, so no data exchange comes first, and the procedure's
  // result replaces m_lastOutcome.
  zev::TargetIdentity identity = GetTargetIdentity();
  WindowObserver observer(*this, &identity, [this] {
    UpdateData(false);
    ShowVersionLabels();
  });
  // Set before the procedure runs, so a notice that comes after a loss waits for
  // OfferConnectIfLost.
  observer.HoldNoticeOnLoss();
  // Taken before the procedure, so OfferConnectIfLost can count what this command sent.
  const uint32_t changesBefore = m_session->Commands().ChangesSent();
  m_lastOutcome = zev::ReadCurrentVersions(*m_session, identity, observer);
  // Rebuilt whether the procedure passed or not, since the serial number may have changed either
  // way.
  m_MacText = zev::MacText(m_SerialNumber);
  if (m_lastOutcome.passed) ApplyUpdateRule();
  OfferConnectIfLost(observer, zev::BoxCommand::kCurrent, changesBefore);
}

void CZevsetupDlg::OnUpdate() {
  zev::TargetIdentity identity = GetTargetIdentity();
  // After identification only the fields are refreshed; the current-version labels are set at the
  // end in every case.
  WindowObserver observer(*this, &identity, [this] { UpdateData(false); });
  zev::UpdateInput input;
  input.filesDirectory = m_Files.directory;
  input.newestFirmware = m_NewestFirmware;
  input.newestLogic = m_NewestLogic;
  input.mergeRecords = m_MergeRecords;
  input.verify = m_VerifyImage;
  // Held back as in Current, so the box state can follow the notice of a loss.
  observer.HoldNoticeOnLoss();
  const uint32_t changesBefore = m_session->Commands().ChangesSent();
  m_lastOutcome = zev::UpdateBox(*m_session, input, identity, observer);
  if (m_lastOutcome.failure.step == zev::Step::kIdentify) m_MacText = zev::MacText(m_SerialNumber);
  if (m_lastOutcome.passed) {
    ApplyUpdateRule();
  } else {
    // After a failed update both current versions are set to zero instead of keeping the values
    // read before.
    m_CurrentFirmware = 0;
    m_CurrentLogic = 0;
  }
  // Shown on both paths: the dialog's values after a passed update, or the zeros.
  m_CurrentFirmwareLabel.SetWindowText(zev::VersionText(m_CurrentFirmware));
  m_CurrentLogicLabel.SetWindowText(zev::VersionText(m_CurrentLogic));
  OfferConnectIfLost(observer, zev::BoxCommand::kUpdate, changesBefore);
}

void CZevsetupDlg::OnErase() {
  m_lastOutcome = {};
  // Declining the question sends nothing to the box and leaves the cleared outcome in place.
  if (AfxMessageBox("Erase Flash and EPLD?", MB_YESNO) != IDYES) return;

  zev::TargetIdentity identity = GetTargetIdentity();
  // No identity pointer, so the identity fields are not refreshed while Erase runs.
  WindowObserver observer(*this);
  observer.HoldNoticeOnLoss();
  const uint32_t changesBefore = m_session->Commands().ChangesSent();
  m_lastOutcome = zev::EraseBox(*m_session, identity, observer);
  // Zeroed whatever the result, so after an erase attempt the box's versions are no longer the
  // ones read before.
  m_CurrentLogic = 0;
  m_CurrentFirmware = 0;
  if (m_lastOutcome.passed) {
    UpdateData(false);
    // Update is offered without the version rule, but OfferUpdate still keeps it disabled while
    // the files are refused.
    OfferUpdate(true);
  }
  // The labels carry this spelling since the first release; scripts that
  // read the window look for it.
  m_CurrentFirmwareLabel.SetWindowText("unkown");
  m_CurrentLogicLabel.SetWindowText("unkown");
  OfferConnectIfLost(observer, zev::BoxCommand::kErase, changesBefore);
}

void CZevsetupDlg::OnTransmit() {
  m_lastOutcome = {};
  if (!UpdateData(true)) {
    m_lastOutcome.Fail(zev::Step::kSettings, zev::kOk);
    return;
  }
  WindowObserver observer(*this);
  observer.HoldNoticeOnLoss();
  // Counted after the data exchange, just before the procedure, as in the other commands.
  const uint32_t changesBefore = m_session->Commands().ChangesSent();
  // The values sent are those UpdateData(true) has just taken from the window and checked.
  m_lastOutcome = zev::TransmitSetup(*m_session, {m_IpAddress, m_SubnetMask, m_Gateway, m_HostIp, m_ConfigFile},
                                     observer);
  OfferConnectIfLost(observer, zev::BoxCommand::kTransmit, changesBefore);
}
