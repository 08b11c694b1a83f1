/*
 * Turns the simulator's command line into SimOptions and copies its box part into a Device.
 * ParseOptions walks the arguments left to right: a flag is set directly, and any other option
 * takes the next argument through need(), checks it with the number and list parsers here, and
 * stores it. The first bad or unknown argument writes a message into error and ends parsing.
 * Options that may repeat add to sets or maps, and a later value for the same key or scalar
 * replaces the earlier one. PrepareDevice reads the finished options, so it belongs after a
 * successful parse.
 */
#include "sim/options.h"

#include <cerrno>
#include <cstdlib>
#include <functional>

namespace zev5sim {

namespace {

// Decimal, or hexadecimal with 0x; the whole text must be the number.
bool ParseNumber(const std::string& text, unsigned long long max, unsigned long long& value) {
  // strtoull skips leading blanks and accepts a sign, negating the value on '-', so text that
  // begins with a sign or a space is refused before parsing.
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
  errno = 0;
  char* end = nullptr;
  // Base 0 reads 0x as hexadecimal, and also reads a leading 0 as octal, so "010" gives 8.
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  // errno reports overflow; end at the start means no digits; a non-NUL end means trailing text
  // such as "12ms"; max enforces the caller's range.
  if (errno != 0 || end == text.c_str() || *end != '\0' || v > max) return false;
  value = v;
  return true;
}

// Splits on commas and adds each item to out as it is parsed; an empty item (as in "3,,4" or a
// trailing comma) fails because ParseNumber rejects empty text. Items already inserted stay in out
// on failure, but ParseOptions then stops anyway.
bool ParseList(const std::string& text, std::set<long>& out) {
  std::size_t pos = 0;
  while (true) {
    std::size_t comma = text.find(',', pos);
    std::string item = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    unsigned long long v = 0;
    // Zero is refused because answers are counted from 1.
    if (!ParseNumber(item, 1000000000ULL, v) || v == 0) return false;
    out.insert(static_cast<long>(v));
    if (comma == std::string::npos) return true;
    pos = comma + 1;
  }
}

// "N:MS" or "N,M,...:MS".
bool ParseTimedList(const std::string& text, std::map<long, int>& out) {
  // Splits at the last colon: "2,5:300" maps answers 2 and 5 to 300 ms. The numbers go into a
  // local set first, so a bad MS part adds nothing to out.
  std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  std::set<long> numbers;
  unsigned long long ms = 0;
  if (!ParseList(text.substr(0, colon), numbers) || !ParseNumber(text.substr(colon + 1), 600000, ms)) return false;
  for (long n : numbers) out[n] = static_cast<int>(ms);
  return true;
}

// "CODE:MS", CODE one letter or a byte value.
bool ParseWork(const std::string& text, std::map<std::uint8_t, int>& out) {
  std::size_t colon = text.rfind(':');
  // A colon at position 0 means an empty CODE.
  if (colon == std::string::npos || colon == 0) return false;
  const std::string code = text.substr(0, colon);
  unsigned long long value = 0;
  unsigned long long ms = 0;
  // A single non-digit character is the code as its own byte ("g:500" gives 0x67); a single digit
  // or longer text is read as a number up to 0xFF.
  if (code.size() == 1 && !(code[0] >= '0' && code[0] <= '9')) {
    value = static_cast<unsigned char>(code[0]);
  } else if (!ParseNumber(code, 0xFF, value)) {
    return false;
  }
  if (!ParseNumber(text.substr(colon + 1), 600000, ms)) return false;
  out[static_cast<std::uint8_t>(value)] = static_cast<int>(ms);
  return true;
}

}  // namespace

bool IsLineSpeed(std::uint32_t bps) {
  return bps == 9600 || bps == 19200 || bps == 38400 || bps == 57600 || bps == 115200;
}

// The lambdas below capture i and value by reference: need() advances i past the argument it
// consumes, so the loop continues with the option after it. The scratch v is shared by all of
// them.
bool ParseOptions(const std::vector<std::string>& args, SimOptions& o, std::string& error) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string name = args[i];
    std::string value;
    auto need = [&]() {
      if (i + 1 >= args.size()) {
        error = name + " needs a value";
        return false;
      }
      value = args[++i];
      return true;
    };
    // The message quotes value, so it is only meaningful after need() has filled it.
    auto bad = [&](const char* what) {
      error = "bad value for " + name + ": '" + value + "' (" + what + ")";
      return false;
    };
    unsigned long long v = 0;
    auto speedOption = [&](std::uint32_t& target) {
      if (!need()) return false;
      // The number is first limited to 32 bits, so a huge value cannot wrap into a table speed
      // when cast.
      if (!ParseNumber(value, 0xFFFFFFFFULL, v) || !IsLineSpeed(static_cast<std::uint32_t>(v)))
        return bad("one of 9600, 19200, 38400, 57600, 115200");
      target = static_cast<std::uint32_t>(v);
      return true;
    };
    auto u16Option = [&](std::optional<std::uint16_t>& target) {
      if (!need()) return false;
      if (!ParseNumber(value, 0xFFFF, v)) return bad("a number from 0 to 65535");
      target = static_cast<std::uint16_t>(v);
      return true;
    };
    auto listOption = [&](std::set<long>& target) {
      if (!need()) return false;
      // Repeated list options add to the same set.
      if (!ParseList(value, target)) return bad("N or N,M,... counting from 1");
      return true;
    };
    auto timedOption = [&](std::map<long, int>& target) {
      if (!need()) return false;
      if (!ParseTimedList(value, target)) return bad("N:MS");
      return true;
    };
    auto addressOption = [&](std::set<std::uint32_t>& target) {
      if (!need()) return false;
      // Any 32-bit number is accepted here; whether it names a sector or a mapped byte is decided
      // by the device.
      if (!ParseNumber(value, 0xFFFFFFFFULL, v)) return bad("an address such as 0x1040000");
      target.insert(static_cast<std::uint32_t>(v));
      return true;
    };
    // One letter, or a byte value.
    auto codeOption = [&](std::uint8_t& target) {
      if (!need()) return false;
      // Same rule as ParseWork: one non-digit character stands for itself, anything else must be a
      // number up to 0xFF.
      if (value.size() == 1 && !(value[0] >= '0' && value[0] <= '9')) {
        target = static_cast<std::uint8_t>(value[0]);
      } else if (ParseNumber(value, 0xFF, v)) {
        target = static_cast<std::uint8_t>(v);
      } else {
        return bad("a byte value such as 0x65, or one letter");
      }
      return true;
    };
    auto rowOption = [&](std::set<int>& target) {
      if (!need()) return false;
      // kLogicRows - 1 is 133, the last row.
      if (!ParseNumber(value, kLogicRows - 1, v)) return bad("a row from 0 to 133");
      target.insert(static_cast<int>(v));
      return true;
    };

    // Flags set ok to nothing; only the value options can clear it.
    bool ok = true;
    if (name == "--help" || name == "-h") {
      o.help = true;
    } else if (name == "--version" || name == "-V") {
      o.version = true;
    } else if (name == "--speed") {
      ok = speedOption(o.speed);
    } else if (name == "--agree") {
      // Any number: a loader may well answer a speed the port cannot run.
      ok = need();
      // Limited to 32 bits but not checked against the speed table.
      if (ok && !ParseNumber(value, 0xFFFFFFFFULL, v)) ok = bad("a speed in bit/s");
      if (ok) o.agree = static_cast<std::uint32_t>(v);
    } else if (name == "--attention-first") {
      o.attentionFirst = true;
    } else if (name == "--exit-on-start") {
      o.exitOnStart = true;
    } else if (name == "--link") {
      ok = need();
      // An empty argument ("") is refused as a path.
      if (ok && value.empty()) ok = bad("a path");
      if (ok) o.link = value;
    } else if (name == "--state") {
      ok = need();
      if (ok && value.empty()) ok = bad("a path");
      if (ok) o.state = value;
    } else if (name == "--transcript") {
      ok = need();
      if (ok && value.empty()) ok = bad("a path");
      if (ok) o.transcript = value;
    } else if (name == "--silent") {
      o.wire.silent = true;
    } else if (name == "--drop") {
      ok = listOption(o.wire.drop);
    } else if (name == "--corrupt-check") {
      ok = listOption(o.wire.corruptCheck);
    } else if (name == "--corrupt-bit") {
      ok = listOption(o.wire.corruptBit);
    } else if (name == "--noise") {
      ok = listOption(o.wire.noise);
    } else if (name == "--duplicate") {
      ok = listOption(o.wire.duplicate);
    } else if (name == "--gap") {
      ok = timedOption(o.wire.gapMs);
    } else if (name == "--delay") {
      ok = timedOption(o.wire.delayMs);
    } else if (name == "--late-copy") {
      ok = timedOption(o.wire.lateCopyMs);
    } else if (name == "--chatter") {
      ok = need();
      // Zero is refused, so a chatter period always means at least 1 ms.
      if (ok && (!ParseNumber(value, 600000, v) || v == 0)) ok = bad("milliseconds from 1");
      if (ok) o.wire.chatterMs = static_cast<int>(v);
    } else if (name == "--refuse-speed") {
      o.wire.refuseSpeed = true;
    } else if (name == "--pace") {
      o.wire.pace = true;
    } else if (name == "--work-ms") {
      ok = need();
      // On success ParseWork has already stored the entry in o.workMs.
      if (ok && !ParseWork(value, o.workMs)) ok = bad("CODE:MS, CODE a letter such as g or a byte value");
    } else if (name == "--negotiation-delay") {
      ok = need();
      if (ok && !ParseNumber(value, 600000, v)) ok = bad("milliseconds");
      if (ok) o.negotiationDelayMs = static_cast<int>(v);
    } else if (name == "--spin-us") {
      ok = need();
      if (ok && !ParseNumber(value, 2000, v)) ok = bad("microseconds from 0 to 2000");
      if (ok) o.spinUs = static_cast<int>(v);
    } else if (name == "--loader-version") {
      ok = u16Option(o.loaderVersion);
    } else if (name == "--serial") {
      ok = need();
      // Only the length is checked here, 8 or 10 as SetSerial requires.
      if (ok && value.size() != 8 && value.size() != 10) ok = bad("8 or 10 characters");
      if (ok) o.serial = value;
    } else if (name == "--firmware-value") {
      ok = u16Option(o.firmwareValue);
    } else if (name == "--logic-value") {
      ok = u16Option(o.logicValue);
    } else if (name == "--device-id") {
      ok = need();
      if (ok && !ParseNumber(value, 0xFF, v)) ok = bad("a number from 0 to 255");
      if (ok) o.deviceId = static_cast<std::uint8_t>(v);
    } else if (name == "--busy") {
      ok = need();
      if (ok && !ParseNumber(value, 1000000, v)) ok = bad("a count");
      if (ok) o.busy = static_cast<int>(v);
    } else if (name == "--fail-erase") {
      ok = addressOption(o.faults.failErase);
    } else if (name == "--fail-program") {
      ok = addressOption(o.faults.failProgram);
    } else if (name == "--identify-length") {
      ok = need();
      // The range starts at 1 because 0 in DeviceFaults means the normal length.
      if (ok && (!ParseNumber(value, 1024, v) || v == 0)) ok = bad("a length from 1 to 1024");
      if (ok) o.faults.identifyLength = static_cast<int>(v);
    } else if (name == "--identify-code") {
      // Parsed into a local first, then stored in the optional, so the option is set only on
      // success.
      std::uint8_t code = 0;
      ok = codeOption(code);
      if (ok) o.faults.identifyCode = code;
    } else if (name == "--silent-command") {
      std::uint8_t code = 0;
      ok = codeOption(code);
      if (ok) o.faults.silentCommands.insert(code);
    } else if (name == "--bad-row") {
      ok = rowOption(o.faults.badRows);
    } else if (name == "--bad-erased-row") {
      ok = rowOption(o.faults.badErasedRows);
    } else if (name == "--bad-ues") {
      o.faults.badUes = true;
    } else if (name == "--fail-logic-row") {
      ok = rowOption(o.faults.failLogicRows);
    } else if (name == "--readback-differs") {
      o.faults.readbackDiffers = true;
    } else {
      // Returns directly, so the error names the unknown option rather than the bad-value message.
      error = "unknown option " + name + " (see --help)";
      return false;
    }
    // Stops at the first failure; options parsed before it stay set in o.
    if (!ok) return false;
  }
  return true;
}

// A raw string, returned as is; any change to the option set or the box rules has to be mirrored
// here by hand.
std::string HelpText() {
  return R"(Usage: zev5-sim [options]

A simulated ZEV5 boot loader on a pseudo-terminal. The first line of standard
output is the path of the terminal to open (alone on its line); logs go to
standard error. Runs until SIGTERM or SIGINT, then saves the state file and
exits 0.
  -h, --help            this text
  -V, --version         the program's version

Wire:
  --speed BPS           speed the loader listens at first (default 9600); one
                        of 9600, 19200, 38400, 57600, 115200. Bytes sent while
                        the terminal's speed differs arrive as garbage (see
                        "Speed mismatch" below).
  --agree BPS           answer every Speed request with this speed (any
                        number, also one that no port can run)
  --attention-first     answer a Hello only after the attention bytes DB DE
                        arrived at the current speed (a Speed request that
                        was answered counts as attention at the new speed)
  --link PATH           also make PATH a symlink to the terminal (removed on exit)
  --transcript FILE     log every request and answer payload with time stamps
  --exit-on-start       exit when StartFirmware was answered; without it the
                        loader ignores frames until a Hello starts a new session

Wire faults (N is "N" or "N,M,..."; command answers are counted from 1 over
the simulator's lifetime, negotiation answers not counted):
  --silent              never answer anything
  --drop N              do not send the Nth command answer
  --corrupt-check N     send the Nth answer with a wrong check byte
  --corrupt-bit N       flip one payload bit of the Nth answer (check kept)
  --noise N             send noise bytes (no 0x10) before the Nth answer
  --gap N:MS            pause MS ms in the middle of the Nth answer frame
  --duplicate N         send the Nth answer twice
  --delay N:MS          send the Nth answer MS ms late
  --late-copy N:MS      send the Nth answer once more, MS ms after the first
                        (it arrives while the tool waits for a later answer)
  --chatter MS          a stray byte (never DLE) every MS ms while the line
                        is otherwise idle, for ever
  --refuse-speed        do not answer the Speed request

Timing (without these options everything happens at once):
  --pace                bytes take the time they need on the wire, 10 bits
                        each at the current speed, both ways: a request is
                        handled only when its last byte has arrived, bytes
                        written together queue up behind each other, and an
                        answer is handed out as its bytes cross the line
  --work-ms CODE:MS     the loader needs MS ms to carry out the command CODE
                        before its answer starts (CODE a letter such as g
                        EraseSector, h ProgramMemory, l ProgramLogicRow,
                        k ReadLogicRow, p EraseLogic, or a byte value such as
                        0x67); repeatable, one command each
  --negotiation-delay MS
                        Hello and Speed answers start MS ms late
  --spin-us US          with --pace, busy-wait the last US microseconds
                        before a byte is due instead of sleeping (a wake
                        from idle can come late; costs CPU; for benchmarks)
  The loader does one thing at a time: a request that arrives while it still
  works on or sends an earlier answer (a late one included) waits its turn.

Speed mismatch:
  A byte sent while the terminal's speed differs from the loader's is read as
  a UART at the loader's speed would read it, were the byte alone on an idle
  line: it syncs on the start bit and samples each bit in the middle of its
  own bit time (data bit i at i + 1.5 bit times, the stop bit at 9.5), the
  sender's line being its start bit, its data bits, then idle high. A stop
  bit sampled low is a framing error and reads 0x00; so does a byte sent at a
  speed outside the table above. The result goes to the frame decoder like
  any other byte: a frame sent at a wrong speed is never recognised (between
  speeds of the table no 0x10 comes out, so garbage neither starts nor ends a
  frame), while a frame begun at the right speed and continued at a wrong one
  stays open and swallows what follows until the decoder finds its way back.

Box:
  --state FILE          load the box from FILE if it exists; save it there on
                        exit, on SIGUSR1, and at most every 200 ms after
                        changes
  --loader-version V    loader version (default 5)
  --serial TEXT         serial number of 8 or 10 characters (default 12345678)
  --firmware-value V    prepare the box with firmware: writes the valid marker
                        AA 55 55 AA at 0x1040000 and V big-endian at 0x1040004
  --logic-value V       prepare the logic device: 8000..8999 writes the UES
                        "K4702D8nnn"; any other V is reported while the UES
                        holds no version
  --device-id N         logic device identifier (default 19)
  --busy K              answer the first K status probes with 'r'

Box faults:
  --fail-erase ADDR     EraseSector of this sector fails (status 1)
  --fail-program ADDR   a ProgramMemory whose range covers ADDR fails (status 1)
  --identify-length L   answer Identify with L bytes (cut or padded with '0')
  --identify-code X     first Identify byte X instead of 'd' (number or letter)
  --bad-row N           ReadLogicRow of row N reads one fuse of its programmed
                        reading wrong
  --bad-erased-row N    ReadLogicRow of row N reads one fuse of its erased
                        reading wrong
  --bad-ues             the signature reads back with its last bit wrong
  --fail-logic-row N    ProgramLogicRow of row N is not stored
  --readback-differs    ReadMemory returns one byte that differs from flash
  --silent-command X    the loader hangs on the command X (a letter such as g,
                        or a byte value): it is neither carried out nor
                        answered; repeatable, one command each

The box:
  Flash sectors (start, size): 0x1008000 16K, 0x100C000 16K, 0x1010000 192K,
  0x1040000 256K, 0x1080000 256K, 0x10C0000 256K (holds 0x10D0000 too).
  EraseSector needs a sector start; ProgramMemory only clears bits (the result
  is the AND with what was there) and fails with status 2 outside the
  sectors; ReadMemory answers 'e', the address (4), the length (2), the data;
  unmapped addresses read 0xFF.
  Firmware version rule: while the marker AA 55 55 AA stands at 0x1040000,
  Identify reports the 16-bit big-endian value at 0x1040004 as the stored
  firmware value (test images carry e.g. 29 65 there for version 1.01);
  without the marker it reports 0.
  Logic device: 134 rows of 240 fuses and a 120-bit UES. Erased fuses read
  '1' (rows and UES); programming can only turn '1' into '0'. ReadLogicRow
  answers 481 bytes: 'k', the programmed and the erased reading (both the
  stored row). The stored logic value is 8000 + nnn when the UES spells
  "K4702D8nnn" (8 bits a character, most significant first), otherwise the
  --logic-value fallback or 0. Row, signature and erase commands need ISP
  mode (SetIspMode 1): outside it reads get a 2-byte refusal and writes no
  answer.
  Requests of a wrong length and unknown command codes get no answer.
)";
}

// Only optional settings that were given are applied; the device id and busy count are always set,
// from whatever values o holds. The fault set is replaced wholesale, so faults set on the device
// before this call are lost.
void PrepareDevice(const SimOptions& o, Device& device) {
  if (o.loaderVersion) device.SetLoaderVersion(*o.loaderVersion);
  // The return value is not checked; ParseOptions already restricts --serial to 8 or 10
  // characters.
  if (o.serial) device.SetSerial(*o.serial);
  // Writes the marker and value into flash.
  if (o.firmwareValue) device.PrepareFirmwareValue(*o.firmwareValue);
  if (o.logicValue) device.PrepareLogicValue(*o.logicValue);
  device.SetDeviceId(o.deviceId);
  device.SetBusyProbes(o.busy);
  device.Faults() = o.faults;
}

}  // namespace zev5sim
