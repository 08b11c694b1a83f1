#pragma once
// The main dialog: the program's only window and the state of one run.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/framework/dialog.h"
#include "link/result_codes.h"
#include "firmware/maintenance_files.h"
#include "link/port_names.h"
#include "loader/box_session.h"
#include "loader/box_events.h"
#include "loader/target_identity.h"
#include "procedures/box_procedures.h"
#include "procedures/box_state.h"
#include "resources/resource_ids.h"

class CZevsetupDlg : public CDialog {
 public:
  enum { IDD = zev::res::kMainDialog };
  // Command id of the About item in the system menu; its low four bits are
  // left free for the system, so 0x10 to 0x1F all mean About.
  static constexpr unsigned kAboutCommand = 0x10;

  // On a session of its own, on the system's serial ports.
  explicit CZevsetupDlg(CDialog* parent = nullptr);
  // On `session`, which the caller keeps and which must outlive the dialog.
  explicit CZevsetupDlg(zev::BoxSession& session, CDialog* parent = nullptr);
  zev::BoxSession& Session() { return *m_session; }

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
  // Why the maintenance files found cannot be used for an update (split
  // over two folders); Update stays disabled while it is set, and the
  // message box says why the first time Update would be offered.
  std::string m_FilesRefusal;
  bool m_FilesRefusalShown = false;
  // The maintenance files as the dialog found them when it opened.
  zev::MaintenanceFiles m_Files;
  // The settings' map of COM names to devices; set before the dialog runs.
  zev::PortMap m_PortMap;
  // The serial devices the port list offers after the COM names, in list
  // order; set before the dialog runs.
  std::vector<std::string> m_PortDevices;
  // The device chosen instead of a COM name: one of m_PortDevices picked in
  // the list, or a path given on the command line that the list does not
  // hold. When set, Connect opens it as it stands, and m_PortIndex keeps the
  // COM choice it had (the "ComPort" setting stays meaningful for readers
  // that know only COM names).
  std::string m_PortDevice;
  // Update programs contiguous firmware records in blocks instead of one
  // request per record (the "MergeRecords" setting, or --merge-records).
  bool m_MergeRecords = false;
  // Read the programmed image back and compare it before the valid marker
  // goes in, on every update (--verify); without it, only when the line
  // showed stale answers.
  bool m_VerifyImage = false;
  // Rounds of open, negotiate and identify before Connect gives up; a front
  // end may ask for fewer or more (zevlink-cli --attempts).
  static constexpr int kDefaultConnectAttempts = zev::kDefaultConnectAttempts;
  int m_ConnectAttempts = kDefaultConnectAttempts;
  // Told as each round of Connect begins (1 .. m_ConnectAttempts), for a
  // front end that shows how far Connect has got; the window shows nothing.
  std::function<void(int attempt, int attempts)> m_OnConnectAttempt;

  // The dialog's TargetIdentity is spread over four members; these move it
  // as one, for ReadTargetIdentity to fill in place.
  zev::TargetIdentity GetTargetIdentity() const;
  void SetTargetIdentity(const zev::TargetIdentity& identity);
  const std::string& GetMacText() const { return m_MacText; }

  // How the last command handler ended, for front ends that run the dialog
  // without anyone watching its message boxes. Reset when a handler starts;
  // a handler that stops at its data exchange or its question stays at "not
  // passed" (the data exchange's failure as kSettings, the question's with
  // no step).
  const zev::Outcome& LastOutcome() const { return m_lastOutcome; }

  // Update is offered whenever a newest version differs from the box's,
  // newer or older (zev::UpdateNeeded).
  void ApplyUpdateRule();
  // Enables Update when `offered`, unless the maintenance files are refused.
  void OfferUpdate(bool offered);

  // Message handlers.
  void OnSysCommand(unsigned commandId, long param);
  void OnPaint();
  HICON OnQueryDragIcon() override;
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
  // The port list entry that shows m_PortIndex and m_PortDevice; -1 for none.
  int PortListSelection() const;
  // Ok and Cancel both hand the box back to its firmware first.
  void StartFirmwareAndCloseLink();
  // What the procedures report, turned into this window's StatusLine texts,
  // message boxes and wait cursor.
  class WindowObserver;
  // After a command that lost the connection (the adapter pulled out): the
  // message of the loss, with what the box may hold now by what `command`
  // sent since the box's change count was `changesBefore`; then the buttons
  // as before Connect, so that the technician can connect again once the
  // cable is back, without closing the window.
  void OfferConnectIfLost(WindowObserver& observer, zev::BoxCommand command, uint32_t changesBefore);
  void ShowVersionLabels();
  void SetStatus(const std::string& text) { m_StatusLine.SetWindowText(text); }
  // The procedure's identity, back into the dialog's members, and the MAC
  // text from whatever serial number they hold afterwards.
  void TakeIdentity(const zev::TargetIdentity& identity);
  // Says in the newest-version labels' tooltips where maintenance files
  // were looked for, so a technician sees why Update is not offered.
  void ShowMaintenanceDirectory();

  zev::Outcome m_lastOutcome;
  std::unique_ptr<zev::BoxSession> m_ownSession;
  zev::BoxSession* m_session;
};
