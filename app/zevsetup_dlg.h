#pragma once
// The main dialog: the program's only window and the state of one run.

#include <cstdint>
#include <string>

#include "gui/dialog.h"
#include "loader/target_identity.h"
#include "resources/resource_ids.h"

class CZevsetupDlg : public CDialog {
 public:
  enum { IDD = zev::res::kMainDialog };
  // Command id of the About item in the system menu; its low four bits are
  // left free for the system, so 0x10 to 0x1F all mean About.
  static constexpr unsigned kAboutCommand = 0x10;

  explicit CZevsetupDlg(CDialog* parent = nullptr);

  // Bound to the controls by the data exchange; declaration order matters
  // to nobody but readers comparing it with the dialog's design.
  CButton m_EraseButton;
  CButton m_TransmitButton;
  CButton m_ConnectButton;
  CButton m_CurrentButton;
  int m_PortIndex;
  int m_SpeedIndex;
  CButton m_UpdateButton;
  CStatic m_LoaderLabel;
  CStatic m_StatusLine;
  CStatic m_NewestLogicLabel;
  CStatic m_CurrentLogicLabel;
  CStatic m_NewestFirmwareLabel;
  CStatic m_CurrentFirmwareLabel;
  std::string m_IpAddress;
  std::string m_SerialNumber;
  std::string m_SubnetMask;
  std::string m_Gateway;
  std::string m_MacText;
  std::string m_HostIp;
  std::string m_ConfigFile;
  HICON m_hIcon;
  uint16_t m_LoaderVersion = 0;
  uint16_t m_CurrentFirmware = 0;
  uint16_t m_CurrentLogic = 0;
  uint16_t m_NewestFirmware = 0;
  uint16_t m_NewestLogic = 0;

  // The dialog's TargetIdentity is spread over four members; these move it
  // as one, for ReadTargetIdentity to fill in place.
  zev::TargetIdentity GetTargetIdentity() const;
  void SetTargetIdentity(const zev::TargetIdentity& identity);

  // Update is offered whenever a newest version differs from the box's,
  // newer or older.
  static bool UpdateOffered(uint16_t newestFirmware, uint16_t currentFirmware, uint16_t newestLogic,
                            uint16_t currentLogic);
  void ApplyUpdateRule();

  // Message handlers.
  void OnSysCommand(unsigned commandId, long param);
  void OnPaint();
  HICON OnQueryDragIcon();
  void OnConnect();
  void OnTransmit();
  void OnCurrent();
  void OnUpdate();
  void OnErase();

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  bool OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  const MessageTable* GetMessageTable() const override;

 private:
  // Ok and Cancel both hand the box back to its firmware first.
  void StartFirmwareAndCloseLink();
};
