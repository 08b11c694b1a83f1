#include "app/zevsetup_dlg.h"

#include "app/about_dlg.h"
#include "firmware/version_codes.h"
#include "link/loader_link.h"
#include "loader/loader_commands.h"
#include "resources/app_icon.h"
#include "resources/string_table.h"
#include "setup/ip_address.h"

namespace res = zev::res;

CZevsetupDlg::CZevsetupDlg(CDialog* parent)
    : CDialog(IDD, parent), m_PortIndex(-1), m_SpeedIndex(-1), m_hIcon(res::FindIcon(res::kAppIcon)) {}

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
  DDX_CBIndex(pDX, res::kPortList, m_PortIndex);
  DDX_CBIndex(pDX, res::kSpeedList, m_SpeedIndex);
  DDX_Control(pDX, res::kUpdateButton, m_UpdateButton);
  DDX_Control(pDX, res::kLoaderLabel, m_LoaderLabel);
  DDX_Control(pDX, res::kStatusLine, m_StatusLine);
  DDX_Control(pDX, res::kNewestLogicLabel, m_NewestLogicLabel);
  DDX_Control(pDX, res::kCurrentLogicLabel, m_CurrentLogicLabel);
  DDX_Control(pDX, res::kNewestFirmwareLabel, m_NewestFirmwareLabel);
  DDX_Control(pDX, res::kCurrentFirmwareLabel, m_CurrentFirmwareLabel);
  DDX_Text(pDX, res::kIpAddressEdit, m_IpAddress);
  DDV_MaxChars(pDX, m_IpAddress, 15);
  DDX_Text(pDX, res::kSerialNumberLabel, m_SerialNumber);
  DDX_Text(pDX, res::kSubnetMaskEdit, m_SubnetMask);
  DDV_MaxChars(pDX, m_SubnetMask, 15);
  DDX_Text(pDX, res::kGatewayEdit, m_Gateway);
  DDV_MaxChars(pDX, m_Gateway, 15);
  DDX_Text(pDX, res::kMacLabel, m_MacText);
  DDX_Text(pDX, res::kHostIpEdit, m_HostIp);
  DDV_MaxChars(pDX, m_HostIp, 15);
  DDX_Text(pDX, res::kConfigFileEdit, m_ConfigFile);

  // Only the box's own address is checked as an address. The failure puts
  // the focus on the field exchanged last, the configuration file.
  if (pDX->m_bSaveAndValidate && !pDX->Failed() && zev::ParseIpAddress(m_IpAddress) == zev::kInvalidIpAddress) {
    MessageBox("Invalid IP address!", nullptr, MB_ICONEXCLAMATION);
    pDX->Fail();
  }
}

bool CZevsetupDlg::OnInitDialog() {
  CDialog::OnInitDialog();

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

  m_ConnectButton.EnableWindow(true);
  m_CurrentButton.EnableWindow(false);
  m_TransmitButton.EnableWindow(false);
  m_UpdateButton.EnableWindow(false);
  m_EraseButton.EnableWindow(false);
  return true;
}

void CZevsetupDlg::StartFirmwareAndCloseLink() {
  BeginWaitCursor();
  m_StatusLine.SetWindowText("Starting firmware please wait....");
  // Nothing to report if it fails: without a link it fails at once, and the
  // dialog closes (or stays for a failed exchange) all the same.
  zev::StartFirmware();
  zev::CloseLink();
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

// The command handlers come with the commands themselves.
void CZevsetupDlg::OnConnect() {}
void CZevsetupDlg::OnTransmit() {}
void CZevsetupDlg::OnCurrent() {}
void CZevsetupDlg::OnUpdate() {}
void CZevsetupDlg::OnErase() {}
