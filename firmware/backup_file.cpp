/*
 * Writes and reads the backup file. BackupFileText puts the header text into S0 records, each
 * span's bytes into S3 records with erased words trimmed, and closes with an S7. ReadBackupFile
 * reads the file back line by line through TextFile and fills each span, which starts as all 0xFF,
 * while a bitmap records which bytes were given. It collects the S0 text, then checks the end
 * record, the header, the data digest and the marker. EscapeValue and UnescapeValue carry header
 * values through %XX. BackupDataSha256 covers the whole spans, so writer and reader agree on it
 * whichever records the file uses.
 */
#include "firmware/backup_file.h"

#include <algorithm>
#include <cstdio>

#include "files/sha256.h"
#include "files/text_file.h"
#include "firmware/firmware_image.h"
#include "firmware/s_record.h"
#include "text/ascii.h"

namespace zev {

namespace {

// Eight upper-case digits after "0x": 255 gives "0x000000FF".
std::string Hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

// ------------------------------------------------------------ backup files

void AppendHexByte(std::string& out, unsigned value) {
  static const char kDigits[] = "0123456789ABCDEF";
  out += kDigits[(value >> 4) & 0xF];
  out += kDigits[value & 0xF];
}

// One S-record line with its checksum and line end.
void AppendRecord(std::string& out, char type, uint32_t address, int addressBytes, const uint8_t* data, size_t n) {
  // The count covers the address bytes, the data and the checksum byte itself. An S3 record with
  // 32 data bytes has 4 + 32 + 1 = 37 (0x25).
  const unsigned count = static_cast<unsigned>(addressBytes + n + 1);
  unsigned sum = count;
  out += 'S';
  out += type;
  AppendHexByte(out, count);
  for (int i = addressBytes - 1; i >= 0; --i) {
    const unsigned b = (address >> (8 * i)) & 0xFF;
    AppendHexByte(out, b);
    sum += b;
  }
  for (size_t i = 0; i < n; ++i) {
    AppendHexByte(out, data[i]);
    sum += data[i];
  }
  // The checksum is the ones' complement of the sum's low byte. A sum of 0x1A3 gives 0x5C, and
  // 0xA3 + 0x5C = 0xFF, which is what ChecksumAddsUp tests for.
  AppendHexByte(out, ~sum & 0xFF);
  out += '\n';
}

bool ErasedWord(const uint8_t* word) { return word[0] == 0xFF && word[1] == 0xFF && word[2] == 0xFF && word[3] == 0xFF; }

// The S3 records of one span's bytes, with the erased words at either end
// of each record left out.
void AppendSpanRecords(std::string& out, const FlashSpan& span, const std::vector<uint8_t>& bytes) {
  // Records start at multiples of kBackupRecordBytes, so with that a multiple of four, trimming
  // whole words starts on word boundaries.
  static_assert(kBackupRecordBytes % 4 == 0);
  for (uint32_t offset = 0; offset < span.length; offset += kBackupRecordBytes) {
    uint32_t first = offset;
    // A span's last record can be shorter than kBackupRecordBytes when the span's length is not a
    // multiple of it.
    uint32_t end = std::min(offset + kBackupRecordBytes, span.length);
    while (first < end && ErasedWord(&bytes[first])) first += 4;
    while (end > first && ErasedWord(&bytes[end - 4])) end -= 4;
    // A record that is erased throughout is left out. The reader leaves bytes it is not given at
    // 0xFF, so the data read back is the same.
    if (first == end) continue;
    AppendRecord(out, '3', span.address + first, 4, &bytes[first], end - first);
  }
}

// ------------------------------------------------------------ the header

constexpr char kHeaderMagic[] = "zevlink-backup/1";
// This is the prefix without a version. A header that starts with it but is of another version is
// refused as an unknown format instead of being passed over.
constexpr char kHeaderFamily[] = "zevlink-backup/";

char HexDigit(unsigned value) { return "0123456789ABCDEF"[value & 0xF]; }

// A header value as it is written: bytes that would break the line into
// fields, or the terminal it is shown on, as %XX.
std::string EscapeValue(const std::string& value) {
  std::string out;
  for (const char ch : value) {
    const unsigned char c = static_cast<unsigned char>(ch);
    // Only printable ASCII other than space and '%' passes through unchanged: a space becomes %20
    // and '%' becomes %25.
    if (c > 0x20 && c < 0x7F && c != '%') {
      out += ch;
    } else {
      out += '%';
      out += HexDigit(c >> 4);
      out += HexDigit(c);
    }
  }
  return out;
}

bool UnescapeValue(const std::string& text, std::string& value) {
  value.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      value += text[i];
      continue;
    }
    // A '%' needs two characters after it, and both must be hex digits, lower case included. A '%'
    // at the end of the text, or one followed by anything else, fails.
    const int v = i + 2 < text.size() ? HexPairValue(AsciiUpper(text[i + 1]), AsciiUpper(text[i + 2])) : kNotHexDigit;
    if (v < 0) return false;
    value += static_cast<char>(v);
    // Steps over the two digits just decoded.
    i += 2;
  }
  return true;
}

std::string SpansText(const FlashSpan* spans, size_t n) {
  std::string text;
  char part[32];
  for (size_t i = 0; i < n; ++i) {
    // Each span is written as ADDRESS+LENGTH, with the address padded to eight digits and the
    // length not padded, and spans are separated by commas. An example is "01008000+4000".
    std::snprintf(part, sizeof part, "%s%08X+%X", i == 0 ? "" : ",", static_cast<unsigned>(spans[i].address),
                  static_cast<unsigned>(spans[i].length));
    text += part;
  }
  return text;
}

// 1 to 8 hexadecimal digits.
bool ParseHex32(const std::string& text, uint32_t& value) {
  if (text.empty() || text.size() > 8) return false;
  value = 0;
  for (const char c : text) {
    // Pairing with '0' gives the value of a single digit. At most eight digits keeps the value
    // within 32 bits.
    const int v = HexPairValue('0', AsciiUpper(c));
    if (v < 0) return false;
    value = value * 16 + static_cast<uint32_t>(v);
  }
  return true;
}

// Every comma-separated part needs a '+' with 1 to 8 hex digits on each side. Empty text, an empty
// part or a trailing comma fails.
bool ParseSpans(const std::string& text, std::vector<FlashSpan>& spans) {
  spans.clear();
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    const std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const size_t plus = part.find('+');
    FlashSpan span{};
    if (plus == std::string::npos || !ParseHex32(part.substr(0, plus), span.address) ||
        !ParseHex32(part.substr(plus + 1), span.length)) {
      return false;
    }
    spans.push_back(span);
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

// "2026-12-13T06:00:00Z": the form BackupTimeText writes, digits checked.
bool IsTimeText(const std::string& text) {
  static const char kPattern[] = "dddd-dd-ddTdd:dd:ddZ";
  // sizeof counts the pattern's terminating zero, hence the - 1.
  if (text.size() != sizeof kPattern - 1) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool ok = kPattern[i] == 'd' ? text[i] >= '0' && text[i] <= '9' : text[i] == kPattern[i];
    if (!ok) return false;
  }
  return true;
}

// A text IsTimeText accepts that names a moment that exists. A leap second
// (:60) is refused: gmtime never writes one, so no backup carries it.
bool IsRealTime(const std::string& text) {
  const auto number = [&text](size_t at, size_t n) {
    int v = 0;
    // Only called on text IsTimeText accepted, so every position read here holds a digit.
    for (size_t i = at; i < at + n; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
  const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
  if (month < 1 || month > 12 || day < 1) return false;
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  // 2023-02-29 is refused and 2024-02-29 is accepted. Hour 24 and minute 60 are refused as well.
  return day <= days && hour < 24 && minute < 60 && second < 60;
}

constexpr size_t kSha256HexDigits = 64;

bool IsSha256Text(const std::string& text) {
  return text.size() == kSha256HexDigits &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

enum class HeaderRead { kNone, kHeader, kBad };

// The header in the text of a file's S0 records. kNone when the text is not
// one of this family at all (no S0 record, another program's, or the bare
// "zevlink backup" of earlier versions); kBad, with `problem`, when it
// claims to be one and is not whole.
HeaderRead ParseHeader(const std::string& text, BackupHeader& header, std::string& problem) {
  // Text shorter than the prefix, the empty text included, compares unequal and gives kNone.
  if (text.compare(0, sizeof kHeaderFamily - 1, kHeaderFamily) != 0) return HeaderRead::kNone;
  for (const char c : text) {
    // Raw bytes must be printable. Any other byte can only appear as a %XX escape, which is
    // decoded after the split.
    if (c < 0x20 || c > 0x7E) {
      problem = "its backup header holds a byte that is not printable text";
      return HeaderRead::kBad;
    }
  }
  std::vector<std::string> fields;
  for (size_t start = 0;;) {
    const size_t space = text.find(' ', start);
    // Two spaces in a row give an empty field, which then fails the NAME=VALUE check. fields[0]
    // always exists, even for text with no space.
    fields.push_back(text.substr(start, space == std::string::npos ? std::string::npos : space - start));
    if (space == std::string::npos) break;
    start = space + 1;
  }
  // An example is "zevlink-backup/2": it is of the family, but not this version of it.
  if (fields[0] != kHeaderMagic) {
    problem = "its backup header is of a format this program does not know (" + fields[0] + ")";
    return HeaderRead::kBad;
  }
  struct Field {
    const char* key;
    std::optional<std::string> value;
  } known[] = {{"program", {}}, {"version", {}}, {"SN", {}}, {"time", {}}, {"spans", {}}, {"data_sha256", {}}};
  // Backups of earlier versions carry no digest of their data.
  const auto optional = [](const Field& f) { return std::string(f.key) == "data_sha256"; };
  for (size_t i = 1; i < fields.size(); ++i) {
    const size_t eq = fields[i].find('=');
    if (eq == std::string::npos || eq == 0) {
      problem = "its backup header has a field that is not NAME=VALUE: \"" + fields[i] + "\"";
      return HeaderRead::kBad;
    }
    const std::string key = fields[i].substr(0, eq);
    std::string value;
    if (!UnescapeValue(fields[i].substr(eq + 1), value)) {
      problem = "its backup header's " + key + " has a % not followed by two hexadecimal digits";
      return HeaderRead::kBad;
    }
    // A known name given twice is refused. An unknown name is not checked, so it may appear any
    // number of times.
    for (Field& f : known) {
      if (key != f.key) continue;
      if (f.value) {
        problem = "its backup header gives " + key + " twice";
        return HeaderRead::kBad;
      }
      f.value = value;
    }
    // Fields of other names are a later version's additions, and are passed over.
  }
  for (const Field& f : known) {
    // Every known field other than data_sha256 must be given.
    if (!f.value && !optional(f)) {
      problem = std::string("its backup header does not give ") + f.key;
      return HeaderRead::kBad;
    }
  }
  header.program = *known[0].value;
  header.version = *known[1].value;
  header.serial = *known[2].value;
  header.time = *known[3].value;
  // The form is checked first, so IsRealTime only ever sees digits where it reads numbers.
  if (!IsTimeText(header.time)) {
    problem = "its backup header's time is not of the form 2026-12-13T06:00:00Z: " + EscapeValue(header.time);
    return HeaderRead::kBad;
  }
  if (!IsRealTime(header.time)) {
    problem = "its backup header's time is no real time in UTC: " + EscapeValue(header.time);
    return HeaderRead::kBad;
  }
  // A data_sha256 that is given but empty is not 64 digits, so it is refused here instead of being
  // taken as absent.
  header.dataSha256 = known[5].value.value_or("");
  if (known[5].value && !IsSha256Text(header.dataSha256)) {
    problem = "its backup header's data_sha256 is not 64 lower-case hexadecimal digits: " +
              EscapeValue(header.dataSha256);
    return HeaderRead::kBad;
  }
  std::vector<FlashSpan> spans;
  const std::string& spansText = *known[4].value;
  if (!ParseSpans(spansText, spans)) {
    problem = "its backup header's spans are not ADDRESS+LENGTH,...: " + EscapeValue(spansText);
    return HeaderRead::kBad;
  }
  // The spans must match kBackupSpans in count, order, address and length, since restore erases
  // exactly those.
  const bool same = spans.size() == std::size(kBackupSpans) &&
                    std::equal(spans.begin(), spans.end(), std::begin(kBackupSpans), [](const FlashSpan& a, const FlashSpan& b) {
                      return a.address == b.address && a.length == b.length;
                    });
  if (!same) {
    problem = "it was saved from " + SpansText(spans.data(), spans.size()) + ", but restore erases " +
              SpansText(kBackupSpans, std::size(kBackupSpans));
    return HeaderRead::kBad;
  }
  return HeaderRead::kHeader;
}

// ------------------------------------------------------------ reading a backup

// The span [address, address + n) lies in wholly, or -1.
int SpanHolding(uint32_t address, uint32_t n) {
  for (size_t i = 0; i < std::size(kBackupSpans); ++i) {
    // Adding in 64 bits keeps address + n from wrapping past 2^32 and passing the check.
    if (address >= kBackupSpans[i].address && uint64_t{address} + n <= kBackupSpans[i].End()) return static_cast<int>(i);
  }
  return -1;
}

// DecodeSRecord checks the checksum of data records only; a backup file's
// other records must add up as well. `line` has passed DecodeSRecord, so its
// length fits its count.
bool ChecksumAddsUp(const std::string& line) {
  unsigned sum = 0;
  // Pairs run from the count through the checksum. A trailing '\n' is left over as a single
  // character and forms no pair.
  for (size_t i = 2; i + 1 < line.size(); i += 2) {
    const int v = HexPairValue(AsciiUpper(line[i]), AsciiUpper(line[i + 1]));
    if (v < 0) return false;
    sum += static_cast<unsigned>(v);
  }
  return (sum & 0xFF) == 0xFF;
}

// The data bytes of an S0 record that passed ChecksumAddsUp, as text: after
// 'S', '0', the count and a 16-bit address, up to the checksum.
bool AppendS0Text(const std::string& line, std::string& text) {
  // The count includes the two address bytes and the checksum, so the text is count - 3 bytes
  // starting at index 8, after "S0", the count and four address digits.
  const int count = HexPairValue(AsciiUpper(line[2]), AsciiUpper(line[3]));
  if (count < 3) return false;
  for (int i = 0; i < count - 3; ++i) {
    const size_t at = 8 + 2 * static_cast<size_t>(i);
    text += static_cast<char>(HexPairValue(AsciiUpper(line[at]), AsciiUpper(line[at + 1])));
  }
  return true;
}

// True when the firmware span holds nothing but (some of) the valid
// marker's bytes.
bool MarkerAlone(const std::vector<uint8_t>& firmware) {
  // The firmware span starts at the marker's address, so the marker's bytes are the span's first
  // bytes.
  static_assert(kValidMarkerAddress == kBackupSpans[1].address);
  const auto markerEnd = firmware.begin() + sizeof kValidMarker;
  const auto erased = [](uint8_t b) { return b == 0xFF; };
  // Some byte of the marker is not erased and every byte after the marker is erased.
  return !std::all_of(firmware.begin(), markerEnd, erased) && std::all_of(markerEnd, firmware.end(), erased);
}

}  // namespace

std::string BackupHeaderText(const BackupHeader& header) {
  // The field order is fixed, and the spans written are always kBackupSpans, whatever the header
  // holds.
  std::string text = std::string(kHeaderMagic) + " program=" + EscapeValue(header.program) +
                     " version=" + EscapeValue(header.version) + " SN=" + EscapeValue(header.serial) +
                     " time=" + EscapeValue(header.time) + " spans=" + SpansText(kBackupSpans, std::size(kBackupSpans));
  // data_sha256 is written only when set, matching the reader's treatment of it as optional.
  if (!header.dataSha256.empty()) text += " data_sha256=" + EscapeValue(header.dataSha256);
  return text;
}

std::string BackupDataSha256(const std::vector<uint8_t> (&bytes)[std::size(kBackupSpans)]) {
  // Spans are hashed in array order, which this assertion ties to ascending address order.
  static_assert(kBackupSpans[0].address < kBackupSpans[1].address);
  Sha256 digest;
  for (const std::vector<uint8_t>& span : bytes) digest.Add(span.data(), span.size());
  return digest.HexDigest();
}

std::string BackupHeaderValueText(const std::string& value) { return EscapeValue(value); }

std::string BackupTimeText(std::time_t when) {
  std::tm tm{};
#ifdef _WIN32
  // A failed conversion gives the all-zero time, which IsTimeText accepts and IsRealTime refuses
  // because month 0 does not exist.
  if (gmtime_s(&tm, &when) != 0) return "0000-00-00T00:00:00Z";
#else
  if (gmtime_r(&when, &tm) == nullptr) return "0000-00-00T00:00:00Z";
#endif
  char text[32];
  // Years outside 0 to 9999 do not fit four digits, and a correct text is exactly 20 characters.
  if (tm.tm_year + 1900 < 0 || tm.tm_year + 1900 > 9999 ||
      std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm) != 20) {
    return "0000-00-00T00:00:00Z";
  }
  return text;
}

bool ReadBackupFile(const std::string& path, BackupImage& image, std::string& problem) {
  // Resetting first means a refused file leaves no bytes or header from an earlier read.
  image = BackupImage{};
  std::vector<bool> given[std::size(kBackupSpans)];
  for (size_t i = 0; i < std::size(kBackupSpans); ++i) {
    // Bytes a file does not give stay 0xFF, as erased flash reads. given marks each byte a record
    // has set.
    image.bytes[i].assign(kBackupSpans[i].length, 0xFF);
    given[i].assign(kBackupSpans[i].length, false);
  }
  // Worded as the firmware image's problems are, so that a broken file
  // reads alike whichever command met it.
  auto refuse = [&](uint64_t line, std::string reason) {
    problem = ImageProblem{path, line, std::move(reason)}.Text();
    return false;
  };
  TextFile file;
  if (!file.Open(path)) return refuse(0, CannotOpenReason(file.Error()));
  std::string line;
  SRecord record;
  std::string headerText;
  bool inHeader = true;  // every line so far an S0 record
  bool ended = false;
  for (uint64_t lineNumber = 1;; ++lineNumber) {
    const TextFile::Read r = file.ReadLine(line, kSRecordLineLimit);
    if (r == TextFile::Read::kEnd) break;
    if (r == TextFile::Read::kError) return refuse(lineNumber, CannotReadReason(file.Error()));
    if (ended) return refuse(lineNumber, "follows the end record");
    // A line that does not start with 'S' or 's' is malformed. Otherwise n is the record's count
    // of data bytes, or negative when decoding fails.
    const int n = line.empty() || AsciiUpper(line[0]) != 'S' ? kBadSRecord : DecodeSRecord(line, record);
    if (n < 0) return refuse(lineNumber, BadSRecordReason(line));
    const char type = line[1];
    if (type != '0') inHeader = false;
    switch (type) {
      case '1':
      case '2':
      case '3': {
        // A data record with no bytes is skipped before the span check, so its address does not
        // matter.
        if (n == 0) continue;  // gives nothing, wherever it points
        const int span = SpanHolding(record.address, static_cast<uint32_t>(n));
        if (span < 0) {
          return refuse(lineNumber, Hex32(record.address) + " (" + std::to_string(n) +
                                        " bytes) lies outside the sectors a backup covers");
        }
        const uint32_t offset = record.address - kBackupSpans[span].address;
        for (int i = 0; i < n; ++i) {
          // A byte given by two records is refused, even when both give the same value.
          if (given[span][offset + i]) {
            return refuse(lineNumber, Hex32(record.address + static_cast<uint32_t>(i)) + " was given before");
          }
          given[span][offset + i] = true;
          image.bytes[span][offset + i] = record.data[static_cast<size_t>(i)];
        }
        continue;
      }
      case '0':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        // S0 text is collected in file order, so the header is rebuilt from S0 records in the
        // order they were written.
        if (!ChecksumAddsUp(line) || (type == '0' && !AppendS0Text(line, headerText))) {
          return refuse(lineNumber, BadSRecordReason(line));
        }
        // An S0 record is refused once any record of another type has been read.
        if (type == '0' && !inHeader) return refuse(lineNumber, "a header record (S0) belongs at the start of the file");
        // S7 to S9 end the data, and any line after one is refused at the top of the next round.
        // S5 and S6 are accepted once their checksum adds up.
        ended = type >= '7';
        continue;
      default:
        return refuse(lineNumber, "S" + std::string(1, type) + " is not a record of a backup file");
    }
  }
  // The digest of the bytes as they were read, for the record: the file may
  // change on disk once it is closed.
  image.fileSha256 = file.ContentSha256();
  // Everything refused from here on still has fileSha256 set. Refusals inside the loop leave it
  // unset.
  if (!ended) return refuse(0, "ends without an end record (S7, S8 or S9): it may be cut off");
  BackupHeader header;
  std::string headerProblem;
  switch (ParseHeader(headerText, header, headerProblem)) {
    // A file without a header of this format is accepted, and OriginOf then gives kUnknown.
    case HeaderRead::kNone: break;
    case HeaderRead::kHeader: image.header = std::move(header); break;
    case HeaderRead::kBad: return refuse(0, headerProblem);
  }
  // The digest covers whole spans, bytes left at 0xFF included, so it matches however the writer
  // trimmed its records.
  if (image.header && !image.header->dataSha256.empty() && BackupDataSha256(image.bytes) != image.header->dataSha256) {
    return refuse(0, "its data does not match the data_sha256 of its backup header: the file was changed or damaged "
                     "after backup wrote it");
  }
  if (MarkerAlone(image.bytes[1])) {
    return refuse(0, "its firmware is the valid marker alone: restored, it would mark an empty firmware valid");
  }
  return true;
}

BackupOrigin OriginOf(const BackupImage& image, const std::string& boxSerial) {
  if (!image.header) return BackupOrigin::kUnknown;
  // An empty serial number names no box, so it cannot be this one.
  if (boxSerial.empty() || image.header->serial != boxSerial) return BackupOrigin::kOtherBox;
  return BackupOrigin::kThisBox;
}

bool HoldsNoFirmware(const BackupImage& image) {
  const std::vector<uint8_t>& firmware = image.bytes[1];
  return std::all_of(firmware.begin(), firmware.end(), [](uint8_t b) { return b == 0xFF; });
}

std::string BackupFileText(const BackupHeader& header, const std::vector<uint8_t> (&bytes)[std::size(kBackupSpans)]) {
  std::string text;
  const std::string headerText = BackupHeaderText(header);
  // The header text is cut into S0 records of at most 64 bytes, each at address 0 with a 2-byte
  // address. A 150-byte header gives records of 64, 64 and 22 bytes.
  for (size_t at = 0; at < headerText.size(); at += kBackupHeaderRecordBytes) {
    const size_t n = std::min<size_t>(kBackupHeaderRecordBytes, headerText.size() - at);
    AppendRecord(text, '0', 0, 2, reinterpret_cast<const uint8_t*>(headerText.data() + at), n);
  }
  for (size_t i = 0; i < std::size(kBackupSpans); ++i) AppendSpanRecords(text, kBackupSpans[i], bytes[i]);
  // The end record has a 4-byte zero address and no data, so its count is 5.
  AppendRecord(text, '7', 0, 4, nullptr, 0);
  return text;
}

}  // namespace zev
