/*
 * Tests the backup file format from end to end. It checks the header text BackupHeaderText builds
 * and how header values are escaped, then writes a whole file with BackupFileText and reads it
 * back with ReadBackupFile byte for byte. A table of files follows, each of which ReadBackupFile
 * must either take, with an origin judged against box 12345678, or refuse with a reason that
 * starts with the file's path. Helpers build the S0 header records and a header string whose
 * serial number, spans and time each case can change.
 */
#include "firmware/backup_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "files/sha256.h"
#include "tests/support/files.h"
#include "tests/support/maintenance_files.h"
#include "tests/support/scripted_channel.h"
#include "tests/support/sim_process.h"

namespace zev {
namespace {

using testing::A32;
using testing::Bytes;
using testing::S3Line;
using testing::SRecordLine;
using testing::TempDir;

// ------------------------------------------------------------ the backup header

constexpr char kSpansText[] = "01008000+4000,01040000+C0000";

// `text` as S0 records of at most `per` bytes each.
std::string HeaderRecords(const std::string& text, size_t per = 64) {
  // Cuts the text into parts of `per` bytes, the last part shorter. For example, a 100-byte header
  // with per 64 gives records of 64 and 36 bytes, and per 7 makes the reader join many records.
  std::string lines;
  for (size_t at = 0; at < text.size(); at += per) {
    const std::string part = text.substr(at, per);
    lines += SRecordLine('0', {0, 0}, Bytes(part.begin(), part.end()));
  }
  return lines;
}

// The fields come in the order the writer uses, because the first test compares this string with
// BackupHeaderText for equality.
std::string HeaderOf(const std::string& serial, const std::string& spans = kSpansText,
                     const std::string& time = "2026-12-13T06:00:00Z") {
  return "zevlink-backup/1 program=zevlink-cli version=1.02 SN=" + serial + " time=" + time + " spans=" + spans;
}

// Changes only the time, for the cases that check the calendar.
std::string HeaderAt(const std::string& time) { return HeaderOf("12345678", kSpansText, time); }

TEST(BackupFile, HeaderNamesProgramBoxTimeAndSpans) {
  const BackupHeader header{"zevlink-cli", "1.02", "12345678", "2026-12-13T06:00:00Z"};
  EXPECT_EQ(BackupHeaderText(header), HeaderOf("12345678"));
  BackupHeader withDigest = header;
  withDigest.dataSha256 = std::string(64, 'c');
  EXPECT_EQ(BackupHeaderText(withDigest), HeaderOf("12345678") + " data_sha256=" + std::string(64, 'c'));
  // The argument is seconds since the Unix epoch, as the case with 0 shows.
  EXPECT_EQ(BackupTimeText(1797141600), "2026-12-13T06:00:00Z");
  EXPECT_EQ(BackupTimeText(0), "1970-01-01T00:00:00Z");

  // A serial number is whatever bytes the loader sends; none may break the
  // header into other fields or reach a terminal as a control character.
  const std::string odd = std::string("1 %\x01\xE9") + "=SN" + std::string(1, '\0') + "89";
  // Bytes that are spaces, '%', control characters, non-ASCII or NUL become '%' and two upper-case
  // hex digits, and '=' and letters pass through. The NUL is appended as a std::string because a
  // character literal would end at it.
  EXPECT_EQ(BackupHeaderValueText(odd), "1%20%25%01%E9=SN%0089");
}

// What the writer leaves out (erased words at a record's ends, records of
// nothing but erased words) comes back erased, and everything else as it was.
TEST(BackupFile, WhatIsWrittenReadsBackByteForByte) {
  // Every span starts erased, so anything the test does not set is what the writer may leave out.
  std::vector<uint8_t> bytes[std::size(kBackupSpans)];
  for (size_t i = 0; i < std::size(kBackupSpans); ++i) bytes[i].assign(kBackupSpans[i].length, 0xFF);
  // The 104 bytes from PatternBytes open the setup span.
  const Bytes setup = testing::PatternBytes(1, 104);
  std::copy(setup.begin(), setup.end(), bytes[0].begin());
  // The first four bytes are the valid marker. The word at offset 8 is wholly erased and lies
  // between data bytes, so it sits inside a record, not at its end.
  const Bytes firmware = {0xAA, 0x55, 0x55, 0xAA, 0x29, 0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  std::copy(firmware.begin(), firmware.end(), bytes[1].begin());
  // This byte lies in the next record-sized block, which is otherwise erased.
  bytes[1][kBackupRecordBytes + 3] = 0x00;  // a word with erased bytes on one side
  // A record ending at the very end of the span must not be dropped.
  bytes[1].back() = 0x01;                   // the last byte a backup covers
  BackupHeader header{"zevlink-cli", "1.02", "12345678", "2026-12-13T06:00:00Z"};
  // The digest covers these exact spans, since the reader checks data_sha256 against what it
  // reads.
  header.dataSha256 = BackupDataSha256(bytes);

  TempDir dir;
  const std::string text = BackupFileText(header, bytes);
  testing::WriteFile(dir.File("b.s19"), text);
  BackupImage image;
  std::string problem;
  // An ASSERT, so the checks below never run on an image that was not read.
  ASSERT_TRUE(ReadBackupFile(dir.File("b.s19"), image, problem)) << problem;
  EXPECT_EQ(image.bytes[0], bytes[0]);
  EXPECT_EQ(image.bytes[1], bytes[1]);
  ASSERT_TRUE(image.header.has_value());
  // Comparing the header as text covers every field, the digest included.
  EXPECT_EQ(BackupHeaderText(*image.header), BackupHeaderText(header));
  // fileSha256 is the digest of the whole file text, not of the spans.
  EXPECT_EQ(image.fileSha256, Sha256Hex(text));
  EXPECT_FALSE(HoldsNoFirmware(image));
  // No record is wider than a backup's records, and none begins or ends
  // with an erased word.
  for (size_t at = 0, end; at < text.size(); at = end + 1) {
    end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    if (line.rfind("S3", 0) != 0) continue;
    // The widest S3 line is "S3" and two count digits (4 characters), 8 address digits, 2 digits
    // per data byte and 2 checksum digits.
    EXPECT_LE(line.size(), 4u + 8 + 2 * kBackupRecordBytes + 2) << line;
    // Skips the 12 characters of type, count and address and drops the 2 checksum digits, leaving
    // the data digits alone.
    const std::string data = line.substr(12, line.size() - 14);
    ASSERT_GE(data.size(), 2u) << line;
    // Eight hex digits make one four-byte word. A record shorter than that is compared whole.
    EXPECT_NE(data.substr(0, 8), "FFFFFFFF") << line;
    EXPECT_NE(data.substr(data.size() < 8 ? 0 : data.size() - 8), "FFFFFFFF") << line;
  }

  for (std::vector<uint8_t>& span : bytes) std::fill(span.begin(), span.end(), uint8_t{0xFF});
  // The header digest is worked out again because the data changed, and the reader would refuse a
  // mismatch.
  header.dataSha256 = BackupDataSha256(bytes);
  testing::WriteFile(dir.File("erased.s19"), BackupFileText(header, bytes));
  ASSERT_TRUE(ReadBackupFile(dir.File("erased.s19"), image, problem)) << problem;
  // A file whose spans are all erased holds no firmware.
  EXPECT_TRUE(HoldsNoFirmware(image));
}

TEST(BackupFile, ReadingTellsWhoseBackupAFileIsAndRefusesWhatRestoreCannotTrust) {
  TempDir dir;
  // The firmware record comes before the setup record in the file, so the reader must place
  // records by address, not by their order in the file.
  const std::string data = S3Line(kFirmwareSector0, {0xAA, 0x55, 0x55, 0xAA, 0x29, 0x02, 0xFF, 0xFF}, "\n") +
                           S3Line(kSetupSector, {1, 2, 3, 4}, "\n");
  // The firmware sector gets only the four marker bytes, which must be refused.
  const std::string markerOnly = S3Line(kFirmwareSector0, {0xAA, 0x55, 0x55, 0xAA}, "\n") +
                                 S3Line(kSetupSector, {1, 2, 3, 4}, "\n");
  const std::string end = "S70500000000FA\n";
  std::string unprintable = HeaderOf("12345678");
  // find("SN=") + 4 is the second character of the serial number, so the tab lands inside a field
  // value.
  unprintable[unprintable.find("SN=") + 4] = '\t';
  // The digest of what `data` puts into the spans, worked out here byte by
  // byte: both spans whole, in address order, the bytes not given erased.
  Bytes setup(kBackupSpans[0].length, 0xFF), firmware(kBackupSpans[1].length, 0xFF);
  std::copy_n(Bytes{1, 2, 3, 4}.begin(), 4, setup.begin());
  std::copy_n(Bytes{0xAA, 0x55, 0x55, 0xAA, 0x29, 0x02}.begin(), 6, firmware.begin());
  Sha256 digest;
  digest.Add(setup.data(), setup.size());
  digest.Add(firmware.data(), firmware.size());
  const std::string dataSha = digest.HexDigest();
  // Byte 5 changes from 0x02 to 0x03, so otherSha is the digest of data this file does not hold.
  firmware[5] = 0x03;
  Sha256 otherDigest;
  otherDigest.Add(setup.data(), setup.size());
  otherDigest.Add(firmware.data(), firmware.size());
  const std::string otherSha = otherDigest.HexDigest();
  // The same digest in upper case, which the reader refuses.
  std::string upperSha = dataSha;
  for (char& c : upperSha) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // CR LF lines, so the file digest must cover the CR bytes too.
  const std::string crlf = S3Line(kFirmwareSector0, {0xAA, 0x55, 0x55, 0xAA, 0x29, 0x02, 0xFF, 0xFF}, "\r\n") +
                           S3Line(kSetupSector, {1, 2, 3, 4}, "\r\n") + "S70500000000FA\r\n";

  // A header whose SN is 12345678 is kThisBox, and any other SN is kOtherBox, a longer one
  // included. No header, or a header that is not zevlink-backup, is kUnknown. The date cases keep
  // to the Gregorian leap-year rule (2000 and 2024 are leap years, 2025 and 2100 are not) and
  // refuse second 60.
  struct Case {
    const char* what;
    std::string text;
    const char* problem;  // nullptr: read, with this origin for box 12345678
    BackupOrigin origin;
  } cases[] = {
      {"this box's backup", HeaderRecords(HeaderOf("12345678")) + data + end, nullptr, BackupOrigin::kThisBox},
      {"split over short records", HeaderRecords(HeaderOf("12345678"), 7) + data + end, nullptr, BackupOrigin::kThisBox},
      {"a field a later version adds", HeaderRecords(HeaderOf("12345678") + " note=x") + data + end, nullptr,
       BackupOrigin::kThisBox},
      {"another box's backup", HeaderRecords(HeaderOf("87654321")) + data + end, nullptr, BackupOrigin::kOtherBox},
      {"a serial number one character longer", HeaderRecords(HeaderOf("123456789")) + data + end, nullptr,
       BackupOrigin::kOtherBox},
      {"no header", data + end, nullptr, BackupOrigin::kUnknown},
      {"the header earlier versions wrote", HeaderRecords("zevlink backup") + data + end, nullptr,
       BackupOrigin::kUnknown},
      {"another program's header", "S00600004844521B\n" + data + end, nullptr, BackupOrigin::kUnknown},
      {"CR LF line ends", HeaderRecords(HeaderOf("12345678")) + crlf, nullptr, BackupOrigin::kThisBox},
      {"the digest of its data", HeaderRecords(HeaderOf("12345678") + " data_sha256=" + dataSha) + data + end,
       nullptr, BackupOrigin::kThisBox},
      {"the digest, other records", HeaderRecords(HeaderOf("12345678") + " data_sha256=" + dataSha) + crlf, nullptr,
       BackupOrigin::kThisBox},
      {"29 February of a leap year", HeaderRecords(HeaderAt("2024-02-29T23:59:59Z")) + data + end, nullptr,
       BackupOrigin::kThisBox},
      {"29 February 2000", HeaderRecords(HeaderAt("2000-02-29T00:00:00Z")) + data + end, nullptr,
       BackupOrigin::kThisBox},

      {"other spans", HeaderRecords(HeaderOf("12345678", "01008000+4000,01040000+80000")) + data + end,
       "it was saved from 01008000+4000,01040000+80000, but restore erases 01008000+4000,01040000+C0000", {}},
      {"one span fewer", HeaderRecords(HeaderOf("12345678", "01040000+C0000")) + data + end, "but restore erases", {}},
      {"spans that do not read", HeaderRecords(HeaderOf("12345678", "01008000-4000")) + data + end,
       "spans are not ADDRESS+LENGTH", {}},
      {"a format to come", HeaderRecords("zevlink-backup/2 SN=12345678") + data + end,
       "format this program does not know (zevlink-backup/2)", {}},
      {"no serial number", HeaderRecords("zevlink-backup/1 program=zevlink-cli version=1.02 time=2026-12-13T06:00:00Z "
                                         "spans=01008000+4000,01040000+C0000") + data + end,
       "does not give SN", {}},
      {"a serial number twice", HeaderRecords(HeaderOf("12345678") + " SN=87654321") + data + end, "gives SN twice", {}},
      {"a time that is none", HeaderRecords("zevlink-backup/1 program=p version=v SN=1 time=yesterday spans=" +
                                            std::string(kSpansText)) + data + end,
       "time is not of the form", {}},
      {"30 February, 25 o'clock", HeaderRecords(HeaderAt("2026-02-30T25:61:00Z")) + data + end, "no real time", {}},
      {"month 13", HeaderRecords(HeaderAt("2026-13-01T00:00:00Z")) + data + end, "no real time", {}},
      {"month 0", HeaderRecords(HeaderAt("2026-00-10T00:00:00Z")) + data + end, "no real time", {}},
      {"day 0", HeaderRecords(HeaderAt("2026-01-00T00:00:00Z")) + data + end, "no real time", {}},
      {"31 April", HeaderRecords(HeaderAt("2026-04-31T00:00:00Z")) + data + end, "no real time", {}},
      {"29 February 2025", HeaderRecords(HeaderAt("2025-02-29T00:00:00Z")) + data + end, "no real time", {}},
      {"29 February 2100", HeaderRecords(HeaderAt("2100-02-29T00:00:00Z")) + data + end, "no real time", {}},
      {"hour 24", HeaderRecords(HeaderAt("2026-01-01T24:00:00Z")) + data + end, "no real time", {}},
      {"minute 60", HeaderRecords(HeaderAt("2026-01-01T23:60:00Z")) + data + end, "no real time", {}},
      {"a leap second", HeaderRecords(HeaderAt("2016-12-31T23:59:60Z")) + data + end, "no real time", {}},
      {"a digest of other data", HeaderRecords(HeaderOf("12345678") + " data_sha256=" + otherSha) + data + end,
       "does not match the data_sha256", {}},
      {"a digest in capitals", HeaderRecords(HeaderOf("12345678") + " data_sha256=" + upperSha) + data + end,
       "data_sha256 is not 64 lower-case", {}},
      {"a digest cut short", HeaderRecords(HeaderOf("12345678") + " data_sha256=" + dataSha.substr(1)) + data + end,
       "data_sha256 is not 64 lower-case", {}},
      {"a digest twice",
       HeaderRecords(HeaderOf("12345678") + " data_sha256=" + dataSha + " data_sha256=" + dataSha) + data + end,
       "gives data_sha256 twice", {}},
      {"a broken escape", HeaderRecords(HeaderOf("1234%G678")) + data + end, "a % not followed", {}},
      {"a control character", HeaderRecords(unprintable) + data + end, "not printable text", {}},
      {"the marker alone", HeaderRecords(HeaderOf("12345678")) + markerOnly + end, "the valid marker alone", {}},
      {"the marker alone, no header", markerOnly + end, "the valid marker alone", {}},
      {"half the marker alone", S3Line(kFirmwareSector0, {0xAA, 0x55}, "\n") + end, "the valid marker alone", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case reuses one file name, so each write replaces the last case's file.
    testing::WriteFile(dir.File("b.s19"), c.text);
    BackupImage image;
    std::string problem;
    const bool read = ReadBackupFile(dir.File("b.s19"), image, problem);
    if (c.problem == nullptr) {
      ASSERT_TRUE(read) << problem;
      EXPECT_EQ(OriginOf(image, "12345678"), c.origin);
      // Byte 4 of the firmware span is the 0x29 from `data`, which shows the data records were
      // placed whatever the header was.
      EXPECT_EQ(image.bytes[1][4], 0x29);
      // The file's own bytes, line ends and all.
      EXPECT_EQ(image.fileSha256, Sha256Hex(c.text));
    } else {
      EXPECT_FALSE(read);
      // Every refusal begins with the path and ": ".
      EXPECT_EQ(problem.rfind(dir.File("b.s19") + ": ", 0), 0u) << problem;
      // Only a telling part of the reason is checked, not all of it.
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
  }
}

}  // namespace
}  // namespace zev
