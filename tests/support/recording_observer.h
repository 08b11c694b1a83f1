#pragma once
// An observer of the procedures that keeps what a window would have shown:
// the StatusLine texts (from the one table), the notices with the wait depth
// they came at, and the wait depth after each change. Header only: it needs
// the procedures, which the support library does not link.

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "firmware/firmware_update.h"
#include "loader/box_events.h"
#include "procedures/event_texts.h"

namespace zev::testing {

class RecordingObserver : public BoxObserver {
 public:
  struct ShownNotice {
    std::string text;
    int busyDepth;
  };

  void OnStatus(const StatusPoint& point) override { statusTexts.push_back(StatusText(point)); }
  void OnFlash(const FlashEvent& event) override {
    if (std::optional<std::string> text = m_progress.For(event)) statusTexts.push_back(*text);
    reported.push_back(event);
  }
  void OnConnectionLost(const ConnectionLoss& loss) override { losses.push_back(loss.text); }
  void OnNotice(const Notice& notice) override { notices.push_back({NoticeText(notice), m_depth}); }
  void OnBusy(bool busy) override {
    m_depth += busy ? 1 : -1;
    busyDepths.push_back(m_depth);
  }
  void OnConnectAttempt(int attempt, int) override { attempts.push_back(attempt); }
  void OnIdentityRead() override { ++identitiesRead; }

  std::vector<std::string> NoticeTexts() const {
    std::vector<std::string> texts;
    for (const auto& n : notices) texts.push_back(n.text);
    return texts;
  }

  std::vector<std::string> statusTexts;
  std::vector<FlashEvent> reported;
  std::vector<std::string> losses;
  std::vector<ShownNotice> notices;
  std::vector<int> busyDepths;
  std::vector<int> attempts;
  int identitiesRead = 0;
  // The last firmware percentage shown, as a session keeps it.
  uint16_t firmwareShown = 0;

 private:
  int m_depth = 0;
  ProgressTexts m_progress{firmwareShown};
};

// Hands `sink` each StatusLine text a procedure's reports stand for, as a
// window would show them; `firmwareShown` is the box's last percentage.
class StatusTextSink : public BoxObserver {
 public:
  StatusTextSink(uint16_t& firmwareShown, std::function<void(const std::string&)> sink)
      : m_progress(firmwareShown), m_sink(std::move(sink)) {}
  void OnStatus(const StatusPoint& point) override { Show(StatusText(point)); }
  void OnFlash(const FlashEvent& event) override {
    if (std::optional<std::string> text = m_progress.For(event)) Show(*text);
  }

 private:
  void Show(const std::string& text) {
    if (m_sink) m_sink(text);
  }
  ProgressTexts m_progress;
  std::function<void(const std::string&)> m_sink;
};

// The words a step's failure is shown with, "" when it went through.
inline std::string MessageOf(const FlashResult& result) {
  return result.Passed() ? std::string() : NoticeText({result.notice, ""});
}
template <class ReadResult>
std::string MessageOf(const ReadResult& result) {
  return result.ok ? std::string() : NoticeText({result.notice, ""});
}

// UpdateFirmware with its reports turned into StatusLine texts for `sink`.
inline FlashResult UpdateFirmwareShowing(LoaderCommands& commands, uint16_t& firmwareShown, const std::string& imagePath,
                                         std::function<void(const std::string&)> sink,
                                         const FirmwareUpdateOptions& options = {}) {
  StatusTextSink texts(firmwareShown, std::move(sink));
  return UpdateFirmware(commands, imagePath, &texts, options);
}

}  // namespace zev::testing
