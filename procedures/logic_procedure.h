#pragma once
// The logic part of Update and Erase, step by step, on one session: each
// step's loader work under a wait, its notice only after the wait has ended;
// a step that counts is the command's failure when it fails (the first one
// stays the command's).

#include <functional>
#include <string>

#include "loader/box_events.h"
#include "loader/box_session.h"
#include "logic/fuse_map.h"
#include "logic/logic_steps.h"

namespace zev {

class LogicProcedure {
 public:
  LogicProcedure(BoxSession& session, BoxObserver& observer, Outcome& outcome)
      : m_session(session), m_observer(observer), m_outcome(outcome) {}

  // Each true when the step went through.
  bool ReadFuseMap(const std::string& path, FuseMap& map);
  bool EnterIsp();
  // Goes out even after a stop request; never decides the outcome.
  void LeaveIsp();
  bool CheckDevice();
  bool EraseDevice();
  bool Program(const FuseMap& map);
  bool Verify(const FuseMap& map);
  // The signature last, once every row has been read back: a device that
  // did not verify keeps claiming no version, so Update is offered again.
  bool Sign(const std::string& uesText);

 private:
  bool Run(Step step, bool counts, const std::function<FlashResult(LoaderCommands&)>& run);

  BoxSession& m_session;
  BoxObserver& m_observer;
  Outcome& m_outcome;
};

}  // namespace zev
