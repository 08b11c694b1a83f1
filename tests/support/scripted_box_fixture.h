#pragma once
// Test-only: a LoaderLink opened on a scripted channel whose "box" answers
// every request body through a function, and records the bodies it saw.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "link/loader_link.h"
#include "loader/loader_commands.h"
#include "tests/support/scripted_channel.h"

namespace zev::testing {

constexpr uint32_t kSpeed = 115200;

inline std::string Fuses(size_t count, uint8_t seed) {
  std::string s;
  for (size_t i = 0; i < count; ++i) s += ((i * 7 + seed) % 3 == 0) ? '1' : '0';
  return s;
}

// A link opened on a scripted channel whose box answers every request body
// with what `answerFor` returns (nothing: silence).
class ScriptedBoxFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto channel = std::make_unique<ScriptedChannel>();
    m_channel = channel.get();
    m_link = std::make_unique<LoaderLink>(std::move(channel));
    m_channel->responder = [this](ScriptedChannel& c, const Bytes& written) {
      Bytes payload = Unframe(written);
      if (payload.size() < 2) return;
      if (!m_link->IsOpen()) {
        c.QueueFrame({0x00, 0x01, 0x01});  // any 3-byte answer keeps the requested speed
        return;
      }
      Bytes body(payload.begin() + 2, payload.end());
      m_requests.push_back(body);
      if (auto answer = answerFor(body)) c.QueueFrame(AnswerPayload(*answer));
    };
    ASSERT_EQ(m_link->OpenLink("COM1", kSpeed), kOk);
    ASSERT_EQ(m_channel->lineSpeed, kSpeed);
    m_commands = std::make_unique<LoaderCommands>(*m_link);
  }

  void AnswerAlways(const Bytes& body) {
    answerFor = [body](const Bytes&) { return std::optional<Bytes>(body); };
  }

  std::function<std::optional<Bytes>(const Bytes&)> answerFor = [](const Bytes&) { return std::nullopt; };
  ScriptedChannel* m_channel = nullptr;
  std::unique_ptr<LoaderLink> m_link;
  std::unique_ptr<LoaderCommands> m_commands;
  std::vector<Bytes> m_requests;
};

}  // namespace zev::testing
