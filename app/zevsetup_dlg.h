#pragma once
// The main dialog: the program's only window and the state of one run.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/framework/dialog.h"
#include "link/result_codes.h"
#include "loader/box_session.h"
#include "loader/target_identity.h"
#include "logic/fuse_map.h"
#include "logic/logic_steps.h"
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
  static constexpr int kDefaultConnectAttempts = 10;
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
  // a handler that stops at its data exchange or its question stays at
  // "not passed" with code 0.
  // The step of a command that failed, so that a front end can name it.
  enum class Step {
    kNone,
    kSettings,        // the data exchange refused a field
    kOpenPort,        // the serial port could not be opened
    kNegotiation,     // the port opened, but no line speed could be agreed
    kIdentify,        // reading the box's versions and serial number
    kNoLoader,        // the box answered with loader version 0
    kFirmwareFile,    // the image file is missing or not acceptable
    kFirmwareErase,
    kFirmwareProgram,
    kFirmwareReadBack,  // reading the programmed image back before the valid marker
    kLogicFile,       // the JEDEC file is missing or malformed
    kLogicIsp,
    kLogicDevice,
    kLogicErase,
    kLogicProgram,
    kLogicVerify,
    kFlashErase,      // the Erase command's flash sectors
    kSetup,           // Transmit's setup record and stored files
  };
  static const char* StepName(Step step);

  struct CommandOutcome {
    bool passed = false;
    // The ResultCode of the step that failed; 0 when the command passed or
    // its failure has no code (a refused setting, a box that answers with
    // loader version 0). The logic steps have codes of their own.
    zev::ResultCode resultCode = zev::kOk;
    // Under a logic step's own code: the loader command's code that made it
    // fail, when one did (kNoAnswer, kInterrupted, ...).
    zev::ResultCode causeCode = zev::kOk;
    Step step = Step::kNone;
    // A maintenance, configuration or register file was missing or malformed.
    bool fileProblem = false;
    // More about the failure in words, when there is more than the code
    // says: why the port could not be opened, which file Transmit could
    // not use and why.
    std::string detail;
  };
  const CommandOutcome& LastOutcome() const { return m_lastOutcome; }

  // Update is offered whenever a newest version differs from the box's,
  // newer or older.
  static bool UpdateOffered(uint16_t newestFirmware, uint16_t currentFirmware, uint16_t newestLogic,
                            uint16_t currentLogic);
  void ApplyUpdateRule();

  // Message handlers.
  void OnSysCommand(unsigned commandId, long param);
  void OnPaint();
  HICON OnQueryDragIcon() override;
  void OnConnect();
  void OnTransmit();
  void OnCurrent();
  void OnUpdate();
  void OnErase();

  // The logic steps: 1 on success, 0 once their own message box is closed.
  int ReadFuseMap(const std::string& path, zev::FuseMap& map);
  int EnterLogicIsp();
  int LeaveLogicIsp();
  int CheckLogicDevice();
  int EraseLogicDevice();
  int ProgramLogicDevice(const zev::FuseMap& map);
  int VerifyLogicDevice(const zev::FuseMap& map);
  // The signature last, once every row has been read back: a device that
  // did not verify keeps claiming no version, so Update is offered again.
  int SignLogicDevice(const std::string& uesText);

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
  // ReadTargetIdentity into the dialog's members, then the MAC text from
  // whatever serial number they hold afterwards.
  zev::ResultCode ReadIdentity();
  void ShowVersionLabels();
  // The logic part of Update; ISP mode is left on every path.
  bool UpdateLogic();
  void SetStatus(const std::string& text) { m_StatusLine.SetWindowText(text); }
  // Keeps the first failure of a command: the one that stopped it.
  void NoteFailure(Step step, zev::ResultCode code, bool fileProblem = false, zev::ResultCode cause = zev::kOk);
  // A logic step under the wait cursor, its message box after it; a step
  // that `counts` notes its failure as the command's.
  int RunLogicStep(Step step, bool counts, const std::function<zev::LogicStepResult(zev::LoaderCommands&)>& run);
  zev::LoaderCommands& Commands() { return m_session->Commands(); }
  zev::LoaderLink& Link() { return m_session->Link(); }
  // Says in the newest-version labels' tooltips where maintenance files
  // were looked for, so a technician sees why Update is not offered.
  void ShowMaintenanceDirectory();

  CommandOutcome m_lastOutcome;
  std::unique_ptr<zev::BoxSession> m_ownSession;
  zev::BoxSession* m_session;
};
