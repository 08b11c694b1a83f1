#include "procedures/logic_procedure.h"

#include "procedures/flash_failure.h"

namespace zev {

bool LogicProcedure::ReadFuseMap(const std::string& path, FuseMap& map) {
  m_observer.OnStatus(Status::kLogicReadingFile);
  const FuseMapReadResult read = ReadFuseMapFile(path, map);
  if (!read.ok) {
    if (m_outcome.Fail(Step::kLogicFile, read.code, kOk, true)) {
      m_outcome.failure.file = path;
      m_outcome.failure.detail = read.detail;
    }
  } else {
    m_outcome.logicFile = {path, read.sha256};
  }
  // The wait runs from the marker line on, across the notice of a bad row;
  // the file is already closed here.
  if (read.markerFound) m_observer.OnBusy(true);
  if (!read.ok) m_observer.OnNotice({read.notice, read.detail});
  if (read.markerFound) m_observer.OnBusy(false);
  return read.ok;
}

bool LogicProcedure::EnterIsp() {
  return Run(Step::kLogicIsp, true, [](LoaderCommands& c) { return SetLogicIsp(c, 1); });
}

void LogicProcedure::LeaveIsp() {
  // A box whose port has gone cannot be asked; its notice has been shown.
  if (m_session.Link().Lost()) return;
  HandBackScope handBack(m_session.Stop());
  Run(Step::kLogicIsp, false, [](LoaderCommands& c) { return SetLogicIsp(c, 0); });
}

bool LogicProcedure::CheckDevice() { return Run(Step::kLogicDevice, true, CheckLogicDeviceType); }

bool LogicProcedure::EraseDevice() {
  m_observer.OnStatus(Status::kLogicErasing);
  return Run(Step::kLogicErase, true, EraseLogicFuses);
}

bool LogicProcedure::Program(const FuseMap& map) {
  m_observer.OnStatus(Status::kLogicProgramming);
  return Run(Step::kLogicProgram, true, [&](LoaderCommands& c) { return ProgramLogicFuses(c, map, &m_observer); });
}

bool LogicProcedure::Verify(const FuseMap& map) {
  m_observer.OnStatus(Status::kLogicVerifying);
  return Run(Step::kLogicVerify, true, [&](LoaderCommands& c) { return VerifyLogicFuses(c, map, &m_observer); });
}

bool LogicProcedure::Sign(const std::string& uesText) {
  // No StatusLine point of its own: the line keeps the verification's last.
  FlashResult r;
  {
    BusyScope busy(m_observer);
    r = SignLogicFuses(m_session.Commands(), uesText);
  }
  if (r.Passed()) return true;
  // Writing the signature belongs to the programming, reading it back to the
  // verification, each with its own code.
  FailFlash(m_outcome, r.code == kLogicProgramFailed ? Step::kLogicProgram : Step::kLogicVerify, r);
  m_observer.OnNotice({r.notice, ""});
  return false;
}

bool LogicProcedure::Run(Step step, bool counts, const std::function<FlashResult(LoaderCommands&)>& run) {
  FlashResult r;
  {
    BusyScope busy(m_observer);
    r = run(m_session.Commands());
  }
  if (r.Passed()) return true;
  if (counts) FailFlash(m_outcome, step, r);
  m_observer.OnNotice({r.notice, ""});
  return false;
}

}  // namespace zev
