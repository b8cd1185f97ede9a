/*
 * Checks the DOS layer by making its calls on real host folders, then comparing the DOS error
 * codes, the values handed back and the host files left behind. A DosTest case gets a fresh
 * temporary tree and a started layer from SetUp, and may call StartWith again to restart it with
 * further session lines, such as simulated free space, an injected fault or a memory size.
 * DosExecTest adds scripts and a helper program to that tree, so that Exec starts real processes
 * whose changes the parent then looks for. The DosNames and DosTail cases call conversion
 * functions directly and need no tree. The layer is reached through free functions, so what a case
 * changes for the whole process (a sink, a limit, the host's current folder) it puts back itself.
 */
#include "platform/dos/dos.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/dos/names.h"
#include "platform/session/session.h"
#include "tests/support/machine.h"

namespace {

// Makes or replaces a host file behind the layer's back. The mode is set after the data, so a
// read-only file such as 0444 can still be filled, and chmod gives the exact bits whatever the
// umask.
void WriteHost(const std::string& path, const std::string& data, mode_t mode = 0644) {
  // The stream is a temporary that ends with this statement, so the data is flushed and the file
  // closed before the chmod and before a later layer call looks at it.
  std::ofstream(path, std::ios::binary) << data;
  chmod(path.c_str(), mode);
}

// Returns the whole file as bytes. A file that cannot be opened gives an empty string, so
// comparing with non-empty contents also proves that the file exists.
std::string ReadHost(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A machine in a temporary folder: drive C with a small tree, drive A with two diskettes, and
// a folder outside both that links point to.
class DosTest : public ::testing::Test {
 protected:
  // Builds the tree first and starts the layer last, because the session names folders that must
  // be there by then.
  void SetUp() override {
    root_ = machine_.Root().string();
    // With an empty root the paths below would start at the host's own root folder, so nothing is
    // made in that case.
    ASSERT_FALSE(root_.empty());
    // Parents stand before their children in this list, since mkdir makes one level at a time.
    for (const char* d : {"/c", "/c/ZELVANE", "/c/Sub", "/a1", "/a2", "/outside"})
      mkdir((root_ + d).c_str(), 0755);
    WriteHost(root_ + "/c/ZELVANE/ZV.EXE", "zv");
    WriteHost(root_ + "/c/readme.txt", "hello");
    WriteHost(root_ + "/c/longfilename.text", "long");
    // Mode 0444 is what the layer shows as the read-only attribute; the refusal, rename and search
    // tests lean on this file.
    WriteHost(root_ + "/c/Locked.dat", "ro", 0444);
    WriteHost(root_ + "/outside/secret", "secret");
    WriteHost(root_ + "/a1/ZELVANE.001", "v1");
    WriteHost(root_ + "/a2/ZELVANE.002", "v2");
    // The two links with absolute targets lead out of drive C, one to a folder and one to a file,
    // because the layer answers them with different errors (3 and 5).
    symlink((root_ + "/outside").c_str(), (root_ + "/c/OUT").c_str());
    symlink((root_ + "/outside/secret").c_str(), (root_ + "/c/SECRET").c_str());
    // A relative target is resolved from the link's own folder, so INLINK leads to c/ZELVANE and
    // stays within the drive.
    symlink("ZELVANE", (root_ + "/c/INLINK").c_str());
    StartWith("");
  }
  // Starts the layer on a session file holding the two drives and `extra` lines.
  void StartWith(const std::string& extra) {
    // Drive C is current with \ZELVANE as its directory, so a bare "zv.exe" means
    // C:\ZELVANE\ZV.EXE. Drive A lists two folders, which makes it a drive with two diskettes, the
    // first one inserted unless `extra` says otherwise.
    const std::string drives = "drive.C = c\ndrive.A = a1 | a2\ncurrent = C\ncwd.C = \\ZELVANE\n";
    std::string err;
    // A failure here leaves only this function. Called from SetUp it keeps the test body from
    // running; called within a test, the rest of that test still runs.
    ASSERT_TRUE(machine_.Start(drives + extra, &err)) << err;
  }
  zvtest::DosMachine machine_{"zvdos-test"};
  std::string root_;
};

// One path and its expected answer. With a nonzero `err` the host path must come back empty and
// `host` is not looked at.
struct PathCase {
  const char* dos;
  uint16_t err;
  const char* host;  // below the temporary root
};

// Relative cases start from C:\ZELVANE, so "..\README.TXT" finds readme.txt in the root.
// LONGFILENAME.TXT is cut to LONGFILE.TXT, which is not the shown name of longfilename.text (that
// is LONGFI~1.TEX), so it resolves as a new name instead of the existing file.
TEST_F(DosTest, PathResolution) {
  const PathCase cases[] = {
      {"C:\\ZELVANE\\ZV.EXE", 0, "/c/ZELVANE/ZV.EXE"},
      {"zv.exe", 0, "/c/ZELVANE/ZV.EXE"},                 // relative, any case
      {"..\\README.TXT", 0, "/c/readme.txt"},             // host name kept
      {"C:\\\\ZELVANE\\\\ZV.EXE", 0, "/c/ZELVANE/ZV.EXE"},  // doubled separators
      {"c:/zelvane/./zv.exe", 0, "/c/ZELVANE/ZV.EXE"},
      {"C:\\SUB", 0, "/c/Sub"},
      {"C:\\ZELVANE\\new.txt", 0, "/c/ZELVANE/NEW.TXT"},  // new names in capitals
      {"C:\\LONGFILENAME.TXT", 0, "/c/LONGFILE.TXT"},     // cut as DOS cuts
      {"C:\\LONGFI~1.TEX", 0, "/c/longfilename.text"},    // shown name of a long host name
      {"C:\\INLINK\\ZV.EXE", 0, "/c/INLINK/ZV.EXE"},      // a link within the drive
      {"A:ZELVANE.001", 0, "/a1/ZELVANE.001"},
      {"C:\\", 0, "/c"},
      {"Q:\\X", dos::kInvalidDrive, ""},
      {"1:\\X", dos::kInvalidDrive, ""},
      {"C:\\NOPE\\X", dos::kPathNotFound, ""},
      {"C:\\README.TXT\\X", dos::kPathNotFound, ""},
      {"C:\\A<B", dos::kFileNotFound, ""},
      {"C:\\A<B\\C", dos::kPathNotFound, ""},
      {"C:\\A.B.C", dos::kFileNotFound, ""},
      {"C:\\...\\X", dos::kPathNotFound, ""},
      // Every way out of the drive's folder.
      {"C:\\..", dos::kPathNotFound, ""},
      {"..\\..\\outside\\secret", dos::kPathNotFound, ""},
      {"C:\\ZELVANE\\..\\..\\..\\etc\\passwd", dos::kPathNotFound, ""},
      {"C:\\OUT\\SECRET", dos::kPathNotFound, ""},  // a link to a folder outside
      {"C:\\SECRET", dos::kAccessDenied, ""},       // a link to a file outside
  };
  for (const PathCase& c : cases) {
    // 99 is none of the layer's codes, so a call that left `err` unwritten would fail the
    // comparison instead of passing as success.
    uint16_t err = 99;
    std::string host = dos::HostPath(c.dos, &err);
    EXPECT_EQ(err, c.err) << c.dos;
    EXPECT_EQ(host, c.err ? std::string() : root_ + c.host) << c.dos;
  }
}

TEST_F(DosTest, NoPathLeavesItsDrive) {
  // Random paths over the characters that matter: each resolves inside a drive or fails.
  const std::string alphabet = "\\/.:*?AcZ~ \x80\xFF<|\0";
  // A fixed seed gives the same 3000 paths on each run, so a failing path can be met again.
  uint32_t seed = 12345;
  // Steps the generator, then returns bits 16 to 30 (0 to 32767). The low bits of such a generator
  // repeat after a few steps and would make poor choices under the small remainders taken below.
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  const std::string pieces[] = {"..", "OUT", "SECRET", "INLINK", "ZELVANE", "SUB", "C:", "A:"};
  for (int i = 0; i < 3000; ++i) {
    std::string p;
    // Zero to eleven parts are joined; zero gives the empty path, which is a case of its own.
    for (uint32_t n = next() % 12; n > 0; --n) {
      // About one part in three is a whole name, since single characters would seldom spell a
      // folder or a link of the tree. The 8 is the length of `pieces` and must follow it.
      if (next() % 3 == 0) p += pieces[next() % 8];
      else p += alphabet[next() % alphabet.size()];
    }
    uint16_t err = 0;
    std::string host = dos::HostPath(p, &err);
    if (err) continue;
    // rfind with position 0 is a test for a prefix. Only a1 counts for drive A, as its first
    // diskette stays inserted throughout.
    EXPECT_TRUE(host.rfind(root_ + "/c", 0) == 0 || host.rfind(root_ + "/a1", 0) == 0) << p;
    EXPECT_EQ(host.find("/outside"), std::string::npos) << p;
    dos::FindData fd;
    // The result is not checked: the search and the open are there to run odd but resolvable paths
    // through more of the layer. Mode 0 opens for reading, so the tree stays as it was for the
    // next round.
    dos::FindFirst(p, dos::kAttrAll, &fd);
    uint16_t h = 0;
    // Without the close the handle table would be full after fifteen successful opens, and later
    // rounds would no longer reach the file code.
    if (dos::Open(p, 0, &h) == 0) dos::Close(h);
  }
}

// Following the SECRET link on Create would empty the file outside, so the last check reads that
// file on the host. A link as the last name gives 5, a link as a folder on the way gives 3.
TEST_F(DosTest, LinksOutOfTheDriveAreNeitherListedNorWritten) {
  dos::FindData fd;
  std::vector<std::string> seen;
  // The search state lives in `fd`, so FindNext must get the same structure that FindFirst filled.
  for (uint16_t e = dos::FindFirst("C:\\*.*", dos::kAttrAll, &fd); e == 0; e = dos::FindNext(&fd))
    seen.push_back(fd.name);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "SECRET"), 0);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "OUT"), 0);
  uint16_t h = 0;
  EXPECT_EQ(dos::Create("C:\\SECRET", 0, &h), dos::kAccessDenied);
  EXPECT_EQ(dos::Create("C:\\OUT\\NEW", 0, &h), dos::kPathNotFound);
  EXPECT_EQ(dos::Delete("C:\\SECRET"), dos::kAccessDenied);
  EXPECT_EQ(ReadHost(root_ + "/outside/secret"), "secret");
}

// The failed Open makes the layer look at the folder just before the host adds the file. A listing
// kept from that look and judged by the folder's time alone could still seem current, as both can
// fall in the same clock tick; the twenty rounds make that likely to show.
TEST_F(DosTest, HostChangesBetweenCallsAreSeen) {
  uint16_t h = 0;
  for (int round = 0; round < 20; ++round) {  // right after a listing, within one clock tick
    std::string name = "LATE" + std::to_string(round) + ".TXT";
    EXPECT_EQ(dos::Open("C:\\SUB\\" + name, 0, &h), dos::kFileNotFound);
    WriteHost(root_ + "/c/Sub/" + name, "x");
    ASSERT_EQ(dos::Open("C:\\SUB\\" + name, 0, &h), 0) << name;
    dos::Close(h);
  }
  // Many files written into one folder through the layer are all found again.
  for (int k = 0; k < 300; ++k) {
    // Each file is closed at once, so 300 of them pass through a table that holds fifteen.
    ASSERT_EQ(dos::Create("C:\\SUB\\F" + std::to_string(k), 0, &h), 0);
    dos::Close(h);
  }
  dos::FindData fd;
  int n = 0;
  // "F*" has no dot and so asks for an empty extension, which F0 to F299 have. The LATE files of
  // the first loop start with another letter, and so the count is exactly 300.
  for (uint16_t e = dos::FindFirst("C:\\SUB\\F*", 0, &fd); e == 0; e = dos::FindNext(&fd)) ++n;
  EXPECT_EQ(n, 300);
}

TEST(DosNames, WildcardsMatchAsDos) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.if3", "TIMES.IF3", true},   {"*.if3", "TIMES.IF", false},
      {"*.if3", "TIMES.IF33", true},  // a longer extension is cut to three
      {"p*.00?", "PFONTS.001", true}, {"p*.00?", "pf.009", true},
      {"p*.00?", "PFONTS.010", false}, {"p*.00?", "XFONTS.001", false},
      {"*.*", "README", true},        {"*.*", "ZV.EXE", true},
      {"*", "README", true},          {"*", "README.TXT", false},
      {"ZELVANE.003", "zelvane.003", true}, {"ZELVANE.003", "ZELVANE.004", false},
      {"ZELVANE.*", "ZELVANE", true}, {"?????.*", "ZELVANE.003", false},
      {"Z*E.*", "ZOO.TXT", true},  // "*" ends the field; what follows it is ignored
  };
  for (const Case& c : cases) {
    std::string pat, name;
    // The flag allows wildcards in the pattern; the name below is converted without it.
    ASSERT_TRUE(dos::names::ToFcb(c.pattern, true, &pat)) << c.pattern;
    ASSERT_TRUE(dos::names::ToFcb(c.name, false, &name)) << c.name;
    EXPECT_EQ(dos::names::FcbMatch(pat, name), c.match) << c.pattern << " / " << c.name;
  }
}

// HostNameToFcb accepts only names that fit 8.3 as they stand and exist in code page 437. The
// refused ones are those that need a made-up name, which MangledFcb builds with a number.
TEST(DosNames, HostNamesAsDosShowsThem) {
  std::string fcb;
  EXPECT_TRUE(dos::names::HostNameToFcb("readme.1st", &fcb));
  EXPECT_EQ(dos::names::FromFcb(fcb), "README.1ST");
  EXPECT_TRUE(dos::names::HostNameToFcb("\xC3\xA9t\xC3\xA9.txt", &fcb));  // UTF-8 "été"
  // Each accented letter is two bytes in UTF-8 but one in code page 437, so the three letters fill
  // three places, already in capitals.
  EXPECT_EQ(fcb.substr(0, 3), "\x90T\x90");                                // code page 437 "ÉTÉ"
  for (const char* bad : {"long name.txt", "toolongname", "a.b.c", ".profile", "x.", "\xE2\x82\xAC"})
    EXPECT_FALSE(dos::names::HostNameToFcb(bad, &fcb)) << bad;
  // The blank is dropped and the name cut to six letters, leaving room for "~1" within eight:
  // LONGNA~1. The extension is cut from four letters to three.
  EXPECT_EQ(dos::names::FromFcb(dos::names::MangledFcb("long name.text", 1)), "LONGNA~1.TEX");
  // The leading dot is dropped, and the longer number leaves fewer letters: five of PROFILE plus
  // "~12" make eight.
  EXPECT_EQ(dos::names::FromFcb(dos::names::MangledFcb(".profile", 12)), "PROFI~12");
  std::string back;
  // The bytes go to UTF-8 and back, which holds only if both directions use the same table for the
  // upper half of the code page.
  ASSERT_TRUE(dos::names::Utf8ToCp437(dos::names::Cp437ToUtf8("\x80\xB3\xFF"), &back));
  EXPECT_EQ(back, "\x80\xB3\xFF");
}

// The date word is (year - 1980) << 9 | month << 5 | day, the time word hour << 11 | minute << 5 |
// second / 2. So 1980-01-01 is 1 << 5 | 1 = 21h in the high word, and 2107 is the last year, as
// 127 fills the seven year bits. The seconds in the table are even, because an odd one would not
// come back from UnpackTime.
TEST(DosNames, DatesPackBothWays) {
  struct Case {
    int y, mo, d, h, mi, s;
    uint32_t packed;
  } cases[] = {
      {1980, 1, 1, 0, 0, 0, 0x00210000u},
      {1993, 6, 15, 13, 45, 30, ((13u << 9 | 6u << 5 | 15u) << 16) | (13u << 11 | 45u << 5 | 15u)},
      {2107, 12, 31, 23, 59, 58, ((127u << 9 | 12u << 5 | 31u) << 16) | (23u << 11 | 59u << 5 | 29u)},
  };
  for (const Case& c : cases) {
    struct tm tm {};
    tm.tm_year = c.y - 1900;
    tm.tm_mon = c.mo - 1;
    tm.tm_mday = c.d;
    tm.tm_hour = c.h;
    tm.tm_min = c.mi;
    tm.tm_sec = c.s;
    // -1 lets mktime find out whether summer time holds on that date; a fixed 0 would shift summer
    // dates by an hour in zones that have it.
    tm.tm_isdst = -1;
    time_t t = mktime(&tm);
    EXPECT_EQ(dos::names::PackTime(t), c.packed) << c.y;
    EXPECT_EQ(dos::names::UnpackTime(c.packed), t) << c.y;
  }
  EXPECT_EQ(dos::names::PackTime(0), 0x00210000u);  // before 1980: its first second
  // The top seven bits hold the year since 1980. tm_year counts from 1900, hence the 80 taken off
  // on the other side.
  EXPECT_EQ(dos::names::PackTime(time(nullptr) + 0) >> 25, static_cast<uint32_t>(
      [] { time_t n = time(nullptr); struct tm tm {}; localtime_r(&n, &tm); return tm.tm_year - 80; }()));
}

// The time must be seen through the handle at once, outlast the close, and appear unchanged in a
// directory search. The value stands for 1993-06-15 13:45:30, with an even second so that nothing
// is lost.
TEST_F(DosTest, FileTimeOfAHandle) {
  uint16_t h = 0;
  ASSERT_EQ(dos::Create("C:\\STAMP.TXT", 0, &h), 0);
  const uint32_t packed = ((13u << 9 | 6u << 5 | 15u) << 16) | (13u << 11 | 45u << 5 | 15u);
  EXPECT_EQ(dos::SetFileTime(h, packed), 0);
  uint32_t back = 0;
  EXPECT_EQ(dos::GetFileTime(h, &back), 0);
  EXPECT_EQ(back, packed);
  dos::Close(h);
  dos::FindData fd;
  ASSERT_EQ(dos::FindFirst("C:\\STAMP.TXT", 0, &fd), 0);
  EXPECT_EQ(fd.datetime, packed);
}

// Follows one file through the handle calls; the expected numbers depend on the position each call
// leaves behind.
TEST_F(DosTest, FilesByHandle) {
  uint16_t h = 0, done = 0;
  ASSERT_EQ(dos::Create("C:\\ZELVANE\\out.bin", dos::kAttrArchive, &h), 0);
  // Handles 0 to 4 belong to the standard devices, so the first file gets 5 or more.
  EXPECT_GE(h, 5);
  EXPECT_EQ(dos::Write(h, "0123456789", 10, &done), 0);
  EXPECT_EQ(done, 10);
  uint32_t pos = 0;
  // Method 2 counts from the end: ten bytes less four is position 6. The read then asks for 16 and
  // gets the four that are left.
  EXPECT_EQ(dos::Seek(h, -4, 2, &pos), 0);
  EXPECT_EQ(pos, 6u);
  char buf[16] = {};
  EXPECT_EQ(dos::Read(h, buf, 16, &done), 0);
  EXPECT_EQ(std::string(buf, done), "6789");
  // Method 1 counts from the current position, which is 10 after the read, so -20 would land at
  // -10.
  EXPECT_EQ(dos::Seek(h, -20, 1, &pos), dos::kInvalidFunction);  // before the start
  EXPECT_EQ(dos::Seek(h, 3, 0, &pos), 0);
  // DOS uses a write of zero bytes to set the file's length to the current position; from position
  // 3 the ten bytes shrink to "012".
  EXPECT_EQ(dos::Write(h, "", 0, &done), 0);  // a write of nothing ends the file here
  EXPECT_EQ(dos::Close(h), 0);
  EXPECT_EQ(ReadHost(root_ + "/c/ZELVANE/OUT.BIN"), "012");
  EXPECT_EQ(dos::Close(h), dos::kInvalidHandle);
  EXPECT_EQ(dos::Read(h, buf, 1, &done), dos::kInvalidHandle);

  ASSERT_EQ(dos::Open("C:\\ZELVANE\\OUT.BIN", 0, &h), 0);
  EXPECT_EQ(dos::Write(h, "x", 1, &done), dos::kAccessDenied);  // opened for reading
  dos::Close(h);
  EXPECT_EQ(dos::Open("C:\\ZELVANE\\OUT.BIN", 3, &h), dos::kInvalidAccess);
  // `h` still held the earlier handle before this call, so 0 shows that a failing Open clears it.
  EXPECT_EQ(h, 0);

  // Programs and batch files that DOS would run can run on the host too.
  ASSERT_EQ(dos::Create("C:\\TOOL.EXE", 0, &h), 0);
  dos::Close(h);
  struct stat st {};
  ASSERT_EQ(stat((root_ + "/c/TOOL.EXE").c_str(), &st), 0);
  // A name ending in .EXE gets the owner's execute bit when it is created, while OUT.BIN below
  // does not. Exec depends on that bit, as it refuses a program without one.
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  ASSERT_EQ(stat((root_ + "/c/ZELVANE/OUT.BIN").c_str(), &st), 0);
  EXPECT_FALSE(st.st_mode & S_IXUSR);
}

// A device name counts in whatever directory it stands and with any extension, so PRN.TXT is the
// printer. Writes report the full count and reads report success with zero bytes, as at a file's
// end.
TEST_F(DosTest, DeviceNamesAreDevicesInEveryDirectory) {
  uint16_t h = 0, done = 0;
  ASSERT_EQ(dos::Create("C:\\ZELVANE\\nul", 0, &h), 0);
  EXPECT_EQ(dos::Write(h, "gone", 4, &done), 0);
  EXPECT_EQ(done, 4);
  char buf[4];
  EXPECT_EQ(dos::Close(h), 0);
  ASSERT_EQ(dos::Open("PRN.TXT", 2, &h), 0);
  EXPECT_EQ(dos::Read(h, buf, 4, &done), 0);
  EXPECT_EQ(done, 0);
  dos::Close(h);
  EXPECT_EQ(dos::Delete("C:\\NUL"), dos::kAccessDenied);
  // The directory is checked before the device name, so even NUL fails below a folder that does
  // not exist.
  EXPECT_EQ(dos::Open("C:\\NODIR\\NUL", 0, &h), dos::kPathNotFound);
  struct stat st {};
  EXPECT_NE(stat((root_ + "/c/ZELVANE/NUL").c_str(), &st), 0);  // no file was made
}

// The cases run in order on one tree and build on each other: readme.txt becomes READ.ME, then
// Sub/MOVED.TXT, and last moves along when SUB becomes NEWSUB. Moving or removing a row changes
// what later rows find. For a refused rename, `made` names the source, which must still be in
// place.
TEST_F(DosTest, RenameAsDos) {
  struct Case {
    const char* from;
    const char* to;
    uint16_t err;
    const char* made;  // the host file that then exists, below the temporary root
  } cases[] = {
      {"C:\\README.TXT", "C:\\READ.ME", 0, "/c/READ.ME"},
      {"C:\\READ.ME", "C:\\SUB\\moved.txt", 0, "/c/Sub/MOVED.TXT"},  // into another directory
      {"C:\\LOCKED.DAT", "C:\\LOCKED.OLD", 0, "/c/LOCKED.OLD"},        // read-only files too
      {"C:\\SUB\\MOVED.TXT", "C:\\LOCKED.OLD", dos::kAccessDenied, "/c/Sub/MOVED.TXT"},
      {"C:\\NONE.TXT", "C:\\X.TXT", dos::kFileNotFound, nullptr},
      {"C:\\NODIR\\A.TXT", "C:\\X.TXT", dos::kPathNotFound, nullptr},
      {"C:\\SUB\\MOVED.TXT", "C:\\NODIR\\X.TXT", dos::kPathNotFound, "/c/Sub/MOVED.TXT"},
      {"C:\\SUB\\MOVED.TXT", "A:\\X.TXT", dos::kNotSameDevice, "/c/Sub/MOVED.TXT"},
      {"C:\\SUB\\MOVED.TXT", "C:\\NUL", dos::kAccessDenied, "/c/Sub/MOVED.TXT"},
      {"C:\\SECRET", "C:\\MINE", dos::kAccessDenied, nullptr},  // a link out of the drive
      {"C:\\SUB", "C:\\SUB\\DEEPER", dos::kAccessDenied, "/c/Sub"},
      {"C:\\ZELVANE", "C:\\OTHER", dos::kAccessDenied, "/c/ZELVANE"},  // the current directory
      {"C:\\SUB", "C:\\NEWSUB", 0, "/c/NEWSUB/MOVED.TXT"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dos::Rename(c.from, c.to), c.err) << c.from << " " << c.to;
    struct stat st {};
    if (c.made) {
      // lstat looks at the entry itself and does not follow a link.
      EXPECT_EQ(lstat((root_ + c.made).c_str(), &st), 0) << c.made;
    }
  }
  // "hello" was written to readme.txt in SetUp, so the same file came through all three renames
  // with its contents.
  EXPECT_EQ(ReadHost(root_ + "/c/NEWSUB/MOVED.TXT"), "hello");
  EXPECT_EQ(ReadHost(root_ + "/outside/secret"), "secret");
  uint16_t h = 0;
  EXPECT_EQ(dos::Open("C:\\NEWSUB\\MOVED.TXT", 0, &h), dos::kOk);  // the listings follow
  dos::Close(h);
}

// A device is never a directory: no host folder of its name is made, and nothing lies below one.
TEST_F(DosTest, DeviceNamesAreNoDirectories) {
  // The layer must neither enter nor remove this folder, although the host has it; the last check
  // finds it still there and empty.
  mkdir((root_ + "/c/Sub/aux").c_str(), 0755);  // a host folder of such a name is not reached
  // The list mixes capitals, small letters, extensions and numbered ports, since each must be
  // recognised as a device.
  for (const char* name : {"NUL", "con", "AUX", "PRN.DAT", "LPT3", "COM4.X", "CLOCK$"}) {
    SCOPED_TRACE(name);
    const std::string n = name;
    // Making a directory of a device's name gives 5, as for a name already taken; using one as a
    // directory on the way gives 3.
    EXPECT_EQ(dos::MkDir("C:\\" + n), dos::kAccessDenied);
    EXPECT_EQ(dos::MkDir("C:\\SUB\\" + n), dos::kAccessDenied);
    EXPECT_EQ(dos::ChDir("C:\\SUB\\" + n), dos::kPathNotFound);
    EXPECT_EQ(dos::RmDir("C:\\SUB\\" + n), dos::kPathNotFound);
    EXPECT_EQ(dos::MkDir("C:\\" + n + "\\X"), dos::kPathNotFound);
    uint16_t h = 0;
    EXPECT_EQ(dos::Create("C:\\SUB\\" + n + "\\X", 0, &h), dos::kPathNotFound);
    EXPECT_EQ(dos::Open("C:\\SUB\\" + n + "\\X", 0, &h), dos::kPathNotFound);
    dos::FindData fd;
    EXPECT_EQ(dos::FindFirst("C:\\SUB\\" + n + "\\*.*", dos::kAttrAll, &fd), dos::kPathNotFound);
  }
  std::vector<std::string> made;
  for (const char* dir : {"/c", "/c/Sub"})
    for (const auto& e : std::filesystem::directory_iterator(root_ + dir)) made.push_back(e.path().filename());
  // The host lists a folder in no fixed order, so the names are sorted by byte value, which puts
  // capitals before small letters ("ZELVANE" before "aux"). The exact comparison would show a
  // stray host folder or file under any name.
  std::sort(made.begin(), made.end());
  EXPECT_EQ(made, (std::vector<std::string>{"INLINK", "Locked.dat", "OUT", "SECRET", "Sub", "ZELVANE", "aux",
                                            "longfilename.text", "readme.txt"}));
  EXPECT_TRUE(std::filesystem::is_empty(root_ + "/c/Sub/aux"));
}

// The last name missing gives 2, a folder on the way missing gives 3, and a name that exists but
// may not be used that way gives 5.
TEST_F(DosTest, ErrorsFromHostFailures) {
  uint16_t h = 0;
  EXPECT_EQ(dos::Open("C:\\MISSING.TXT", 0, &h), dos::kFileNotFound);
  EXPECT_EQ(dos::Open("C:\\NODIR\\MISSING.TXT", 0, &h), dos::kPathNotFound);
  EXPECT_EQ(dos::Create("C:\\NODIR\\NEW.TXT", 0, &h), dos::kPathNotFound);
  EXPECT_EQ(dos::Open("C:\\SUB", 0, &h), dos::kAccessDenied);
  // Read-only by its host permissions, whoever runs the tests.
  EXPECT_EQ(dos::Open("C:\\LOCKED.DAT", 2, &h), dos::kAccessDenied);
  EXPECT_EQ(dos::Create("C:\\LOCKED.DAT", 0, &h), dos::kAccessDenied);
  EXPECT_EQ(dos::Delete("C:\\LOCKED.DAT"), dos::kAccessDenied);
  EXPECT_EQ(dos::Open("C:\\LOCKED.DAT", 0, &h), 0);
  dos::Close(h);
  EXPECT_EQ(dos::Delete("C:\\MISSING.TXT"), dos::kFileNotFound);
  EXPECT_EQ(dos::Delete("C:\\SUB"), dos::kAccessDenied);

  // Fifteen files besides the five devices.
  std::vector<uint16_t> open;
  // Opens the same file until the layer refuses: twenty handles less the five devices leave
  // fifteen.
  for (;;) {
    uint16_t x = 0;
    uint16_t e = dos::Open("C:\\README.TXT", 0, &x);
    if (e) {
      EXPECT_EQ(e, dos::kTooManyOpenFiles);
      break;
    }
    open.push_back(x);
    // Ends the loop if the layer never refuses.
    ASSERT_LT(open.size(), 100u);
  }
  EXPECT_EQ(open.size(), 15u);
  for (uint16_t x : open) dos::Close(x);
}

// A full disk is not an error code in DOS: Write returns 0 and only a count below the one asked
// for tells the caller. Of 4096 bytes 1000 fit, and the next write takes none.
TEST_F(DosTest, FullDiskIsAShortWrite) {
  StartWith("free.C = 1000\n");
  std::vector<char> data(4096, 'x');
  uint16_t h = 0, done = 0;
  ASSERT_EQ(dos::Create("C:\\BIG.DAT", 0, &h), 0);
  EXPECT_EQ(dos::Write(h, data.data(), 4096, &done), 0);
  EXPECT_EQ(done, 1000);
  EXPECT_EQ(dos::Write(h, data.data(), 10, &done), 0);
  EXPECT_EQ(done, 0);
  dos::Close(h);
  // This call numbers drives from 1, so 3 is drive C, while GetCurrentDrive calls the same drive
  // 2.
  dos::DiskFree f = dos::GetDiskFree(3);
  EXPECT_EQ(f.availableClusters, 0);
  // Deleting the file gives the space back.
  EXPECT_EQ(dos::Delete("C:\\BIG.DAT"), 0);
  f = dos::GetDiskFree(3);
  // The free bytes are the product of the three fields, so they must give exactly the 1000 set in
  // the session. Widening to 32 bits first keeps the product out of plain int.
  EXPECT_EQ(uint32_t{f.availableClusters} * f.sectorsPerCluster * f.bytesPerSector, 1000u);
}

// Host-sized calls: a file takes them whole, a full disk cuts them short, a device takes them in
// DOS-sized pieces, and the handle checks are those of Read and Write.
TEST_F(DosTest, LongReadsAndWritesAsOneCall) {
  StartWith("free.C = 300000\n");
  std::vector<uint8_t> data(200000), back(250000);
  // i * 7 alone repeats every 256 bytes; the added i >> 9 changes the pattern every 512, so data
  // shifted by whole blocks would not compare equal.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
  uint16_t h = 0;
  uint32_t done = 0, pos = 0;
  ASSERT_EQ(dos::Create("C:\\BIG.DAT", 0, &h), 0);
  EXPECT_EQ(dos::WriteLong(h, data.data(), 200000, &done), 0);
  EXPECT_EQ(done, 200000u);
  // Both writes go into a disk of 300000 bytes: the first takes 200000, so the second is cut to
  // 100000 and still returns 0.
  EXPECT_EQ(dos::WriteLong(h, data.data(), 200000, &done), 0);
  EXPECT_EQ(done, 100000u);  // the rest of the disk
  EXPECT_EQ(dos::Seek(h, 0, 0, &pos), 0);
  EXPECT_EQ(dos::ReadLong(h, back.data(), 250000, &done), 0);
  EXPECT_EQ(done, 250000u);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()));
  // Position 200000 is where the second write began, so from there the file repeats the start of
  // `data`.
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 50000, back.begin() + 200000));
  EXPECT_EQ(dos::Close(h), 0);
  EXPECT_EQ(dos::WriteLong(h, data.data(), 1, &done), dos::kInvalidHandle);
  EXPECT_EQ(dos::ReadLong(h, back.data(), 1, &done), dos::kInvalidHandle);

  ASSERT_EQ(dos::Open("C:\\BIG.DAT", 0, &h), 0);
  EXPECT_EQ(dos::WriteLong(h, data.data(), 70000, &done), dos::kAccessDenied);
  dos::Close(h);
  ASSERT_EQ(dos::Create("C:\\NUL", 0, &h), 0);
  // The count is more than three full 16-bit calls can carry, so a total of 200000 shows that the
  // pieces are added up. On the read, the first empty piece ends the call with 0.
  EXPECT_EQ(dos::WriteLong(h, data.data(), 200000, &done), 0);
  EXPECT_EQ(done, 200000u);
  EXPECT_EQ(dos::ReadLong(h, back.data(), 200000, &done), 0);
  EXPECT_EQ(done, 0u);
  dos::Close(h);
}

// A file's bytes shown in place: from any position, fewer at the end, the position moved as by a
// read, and the handle's checks as Read's; what cannot be shown is left to a read.
TEST_F(DosTest, ReadInPlace) {
  std::string data;
  // The letters repeat every 26 bytes, and i >> 12 moves them by one every 4096, so bytes shown
  // from the wrong page would differ.
  for (int i = 0; i < 10000; ++i) data += static_cast<char>('a' + i * 7 % 26 + (i >> 12));
  WriteHost(root_ + "/c/VIEW.DAT", data);
  // Makes the third read of VIEW.DAT fail with code 30. Which call that is depends on the order
  // below: a MapRead, a Read, then the second MapRead; one more read before it would move the
  // fault.
  StartWith("fault.1 = read VIEW.DAT 3 30\n");
  uint16_t h = 0, small = 0;
  uint32_t done = 0, pos = 0;
  const void* view = nullptr;
  // Captures `view` and `done` by reference, so it shows the latest MapRead and may be called only
  // while that view lasts.
  auto shown = [&] { return std::string(static_cast<const char*>(view), done); };
  ASSERT_EQ(dos::Open("C:\\VIEW.DAT", 0, &h), 0);
  // The host maps whole pages, so a start at 1000 shows that the layer makes up for the part
  // before it.
  ASSERT_EQ(dos::Seek(h, 1000, 0, &pos), 0);  // not on a page
  ASSERT_EQ(dos::MapRead(h, 5000, &view, &done), 0);
  EXPECT_EQ(done, 5000u);
  EXPECT_EQ(shown(), data.substr(1000, 5000));
  char buf[10];
  EXPECT_EQ(dos::Read(h, buf, 10, &small), 0);  // Read and MapRead share the position...
  EXPECT_EQ(std::string(buf, small), data.substr(6000, 10));
  // The failed call leaves the position at 6010 (1000 + 5000 + 10), and so the retry gets 10000 -
  // 6010 = 3990 bytes.
  EXPECT_EQ(dos::MapRead(h, 100000, &view, &done), dos::kReadFault);  // ...and the injected faults
  ASSERT_EQ(dos::MapRead(h, 100000, &view, &done), 0);
  EXPECT_EQ(done, 10000u - 6010u);  // the rest of the file
  EXPECT_EQ(shown(), data.substr(6010));
  EXPECT_EQ(dos::MapRead(h, 100, &view, &done), 0);  // at the end: nothing, as a read
  EXPECT_EQ(done, 0u);
  // At the end the call succeeds without a view, so callers must look at `done` before they use
  // the pointer. UnmapView after it still returns 0.
  EXPECT_EQ(view, nullptr);
  EXPECT_EQ(dos::UnmapView(h), 0);
  EXPECT_EQ(dos::Close(h), 0);
  EXPECT_EQ(dos::MapRead(h, 1, &view, &done), dos::kInvalidHandle);
  EXPECT_EQ(dos::UnmapView(h), dos::kInvalidHandle);

  // The console, a device and a file opened for writing are not shown.
  EXPECT_EQ(dos::MapRead(0, 1, &view, &done), dos::kInvalidFunction);
  ASSERT_EQ(dos::Open("C:\\NUL", 0, &h), 0);
  EXPECT_EQ(dos::MapRead(h, 1, &view, &done), dos::kInvalidFunction);
  dos::Close(h);
  ASSERT_EQ(dos::Open("C:\\VIEW.DAT", 1, &h), 0);
  // Mode 1 is write only, so the error is the access check's 5 and not the 1 that tells a caller
  // to read instead.
  EXPECT_EQ(dos::MapRead(h, 1, &view, &done), dos::kAccessDenied);
  dos::Close(h);
}

// A file cut short under its view: the bytes past its new end read as zeros instead of ending
// the program, and the view's end says the bytes were not the file's.
TEST_F(DosTest, AFileThatShrinksUnderItsViewIsAReadFault) {
  const std::string data(5 * 4096 + 100, 'z');
  // The two rounds end the view by different calls, since either must report the fault.
  for (bool closeIt : {false, true}) {
    SCOPED_TRACE(closeIt ? "the close reports it" : "the unmap reports it");
    // Written afresh in each round, because the round before cut it short.
    WriteHost(root_ + "/c/SHRINK.DAT", data);
    uint16_t h = 0;
    uint32_t done = 0;
    const void* view = nullptr;
    ASSERT_EQ(dos::Open("C:\\SHRINK.DAT", 0, &h), 0);
    ASSERT_EQ(dos::MapRead(h, 5 * 4096 + 100, &view, &done), 0);
    // Cuts the file on the host from five pages and 100 bytes to a single page, with the view
    // still in use.
    ASSERT_EQ(truncate((root_ + "/c/SHRINK.DAT").c_str(), 4096), 0);
    // volatile makes each access below a real read of memory, so the compiler cannot drop or merge
    // the reads that touch the lost pages.
    const auto* p = static_cast<const volatile uint8_t*>(view);
    EXPECT_EQ(p[100], 'z');
    EXPECT_EQ(p[3 * 4096 + 5], 0);
    EXPECT_EQ(p[5 * 4096 + 99], 0);
    // The fault is reported once, by the call that ends the view; after UnmapView has given it,
    // the Close returns 0.
    EXPECT_EQ(closeIt ? dos::Close(h) : dos::UnmapView(h), dos::kReadFault);
    if (!closeIt) {
      EXPECT_EQ(dos::Close(h), 0);
    }
  }
  // A host view for tools: from any offset, nothing of nothing; ending an empty one is harmless.
  WriteHost(root_ + "/c/HOST.DAT", data);
  const int fd = open((root_ + "/c/HOST.DAT").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  dos::HostView v;
  // 4097 is one byte into the second page, so the view cannot start where the mapping does.
  ASSERT_EQ(dos::MapHostView(fd, 4097, 10, &v), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(v.data), v.size), data.substr(4097, 10));
  EXPECT_TRUE(dos::EndHostView(&v));
  // A count of zero is refused, and EndHostView must accept the structure that such a call leaves.
  EXPECT_EQ(dos::MapHostView(fd, 0, 0, &v), dos::kInvalidFunction);
  EXPECT_TRUE(dos::EndHostView(&v));
  close(fd);
}

// Room set aside for a file about to be written: its size stays, the writes take the room, and
// what they leave is given back at the close, the file keeping its date.
TEST_F(DosTest, RoomSetAsideIsGivenBackAtTheClose) {
  uint16_t h = 0, done = 0;
  ASSERT_EQ(dos::Create("C:\\ROOM.DAT", 0, &h), 0);
  const uint16_t e = dos::Reserve(h, 1 << 20);
  // Whether room can be set aside is up to the host's file system, so the lack of it skips the
  // test instead of failing it.
  if (e == dos::kInvalidFunction) GTEST_SKIP() << "the host's file system sets no room aside";
  ASSERT_EQ(e, 0);
  struct stat st {};
  ASSERT_EQ(stat((root_ + "/c/ROOM.DAT").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  // st_blocks counts units of 512 bytes, so the room shows here while st_size is still 0.
  EXPECT_GE(st.st_blocks * 512, 1 << 20);
  EXPECT_EQ(dos::Write(h, "0123456789", 10, &done), 0);
  const uint32_t stamp = (0x5A21u << 16) | 0x6B2Eu;
  // The date is set before the close, because giving back the room then changes the file on the
  // host and must not replace this date.
  EXPECT_EQ(dos::SetFileTime(h, stamp), 0);
  EXPECT_EQ(dos::Close(h), 0);
  ASSERT_EQ(stat((root_ + "/c/ROOM.DAT").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 10);
  // Ten bytes still take a block or so on disk; 64 KB leaves room for large blocks and is still
  // far below the 1 MB set aside.
  EXPECT_LT(st.st_blocks * 512, 65536);
  EXPECT_EQ(ReadHost(root_ + "/c/ROOM.DAT"), "0123456789");
  dos::FindData fd;
  ASSERT_EQ(dos::FindFirst("C:\\ROOM.DAT", dos::kAttrAll, &fd), 0);
  EXPECT_EQ(fd.datetime, stamp);

  // Only a file open for writing on a host folder without simulated free space sets room aside.
  ASSERT_EQ(dos::Open("C:\\ROOM.DAT", 0, &h), 0);
  // A handle opened for reading gets the access error 5, where a medium that cannot set room aside
  // gives 1.
  EXPECT_EQ(dos::Reserve(h, 100), dos::kAccessDenied);
  dos::Close(h);
  EXPECT_EQ(dos::Reserve(h, 100), dos::kInvalidHandle);
  EXPECT_EQ(dos::Reserve(1, 100), dos::kInvalidFunction);
  ASSERT_EQ(dos::Create("C:\\NUL", 0, &h), 0);
  EXPECT_EQ(dos::Reserve(h, 100), dos::kInvalidFunction);
  dos::Close(h);
  StartWith("free.C = 100000\n");
  ASSERT_EQ(dos::Create("C:\\SMALL.DAT", 0, &h), 0);
  EXPECT_EQ(dos::Reserve(h, 50000), dos::kInvalidFunction);
  dos::Close(h);
}

// A host limit that falls in the middle of a write must look like a full disk: the 1000 bytes that
// fit are counted and the call returns 0.
TEST_F(DosTest, HostFileSizeLimitIsAShortWrite) {
  struct rlimit old {};
  getrlimit(RLIMIT_FSIZE, &old);
  struct sigaction ign {}, oldAct {};
  ign.sa_handler = SIG_IGN;
  // Passing the size limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
  // host's write return to the layer instead.
  sigaction(SIGXFSZ, &ign, &oldAct);
  uint16_t h = 0, done = 0;
  ASSERT_EQ(dos::Create("C:\\LIMIT.DAT", 0, &h), 0);
  struct rlimit lim = old;
  // Only the soft limit is lowered, since a process without privileges could not raise the hard
  // one again.
  lim.rlim_cur = 1000;
  setrlimit(RLIMIT_FSIZE, &lim);
  std::vector<char> data(4096, 'x');
  uint16_t e = dos::Write(h, data.data(), 4096, &done);
  // The old limit and signal action come back before the checks, so that output of the test
  // program itself and later tests are not cut short.
  setrlimit(RLIMIT_FSIZE, &old);
  sigaction(SIGXFSZ, &oldAct, nullptr);
  dos::Close(h);
  EXPECT_EQ(e, 0);
  EXPECT_EQ(done, 1000);
}

// DOS programs multiply the three fields in signed 32 bits, so a large disk has to be reported
// smaller than it is: the 80 GB case must land just below 2 GB. The products here are taken in 64
// bits first, so that an overflow would be seen and not wrapped away.
TEST_F(DosTest, FreeSpaceStaysWithinSigned32Bits) {
  // Without a free.C line these are the real figures of the host's disk, so only the range can be
  // checked.
  dos::DiskFree host = dos::GetDiskFree(3);
  ASSERT_NE(host.sectorsPerCluster, 0xFFFF);
  int64_t bytes = int64_t{host.availableClusters} * host.sectorsPerCluster * host.bytesPerSector;
  EXPECT_GE(bytes, 0);
  EXPECT_LE(bytes, INT32_MAX);
  EXPECT_EQ(dos::GetDiskFree(17).sectorsPerCluster, 0xFFFF);  // no drive Q

  struct Case {
    const char* setting;
    int64_t low, high;  // the product reported
  } cases[] = {
      {"1000000", 1000000, 1000000},
      {"202000", 202000, 202000},
      {"0", 0, 0},
      {"1000003", 1000003 - 16, 1000003},  // a prime: rounded down to a whole cluster
      {"85899345920", INT32_MAX - 65536, INT32_MAX},  // 80 GB
  };
  for (const Case& c : cases) {
    StartWith(std::string("free.C = ") + c.setting + "\n");
    dos::DiskFree f = dos::GetDiskFree(0);
    int64_t n = int64_t{f.availableClusters} * f.sectorsPerCluster * f.bytesPerSector;
    EXPECT_GE(n, c.low) << c.setting;
    EXPECT_LE(n, c.high) << c.setting;
    // The product as a program computes it, in signed 32 bits.
    int32_t product = static_cast<int32_t>(static_cast<uint32_t>(f.availableClusters) *
                                           f.sectorsPerCluster * f.bytesPerSector);
    EXPECT_GE(product, 0) << c.setting;
  }
}

// Host names of mixed case are listed in capitals and in name order, so the expected lists can be
// compared whole.
TEST_F(DosTest, DirectorySearch) {
  WriteHost(root_ + "/c/Sub/b.if3", "bb");
  WriteHost(root_ + "/c/Sub/A.IF3", "a");
  WriteHost(root_ + "/c/Sub/c.txt", "");
  mkdir((root_ + "/c/Sub/DIR.IF3").c_str(), 0755);
  // Runs a whole search and joins each name, a "/" for a directory, and the size: "A.IF31" is
  // A.IF3 with 1 byte, "DIR.IF3/0" a directory.
  auto all = [](const char* pattern, uint8_t mask) {
    std::vector<std::string> out;
    dos::FindData fd;
    for (uint16_t e = dos::FindFirst(pattern, mask, &fd); e == 0; e = dos::FindNext(&fd))
      out.push_back(fd.name + (fd.attr & dos::kAttrDirectory ? "/" : "") + std::to_string(fd.size));
    return out;
  };
  // Mask 0 finds plain files only; the directory bit adds DIR.IF3 to the files and does not
  // replace them.
  EXPECT_EQ(all("C:\\SUB\\*.if3", 0), (std::vector<std::string>{"A.IF31", "B.IF32"}));
  EXPECT_EQ(all("C:\\SUB\\*.if3", dos::kAttrDirectory),
            (std::vector<std::string>{"A.IF31", "B.IF32", "DIR.IF3/0"}));
  EXPECT_EQ(all("C:\\SUB\\*.*", dos::kAttrAll),
            (std::vector<std::string>{"./0", "../0", "A.IF31", "B.IF32", "C.TXT0", "DIR.IF3/0"}));
  // Deleting each file as it is found still finds every file once.
  std::vector<std::string> found;
  dos::FindData fd;
  for (uint16_t e = dos::FindFirst("C:\\SUB\\*.*", 0, &fd); e == 0; e = dos::FindNext(&fd)) {
    found.push_back(fd.name);
    EXPECT_EQ(dos::Delete("C:\\SUB\\" + fd.name), 0);
  }
  EXPECT_EQ(found, (std::vector<std::string>{"A.IF3", "B.IF3", "C.TXT"}));
  // A pattern without a match gives 18, the code that also ends a search, so loops stop on it in
  // the same way. A missing folder gives 3.
  EXPECT_EQ(dos::FindFirst("C:\\SUB\\*.XYZ", 0, &fd), dos::kNoMoreFiles);
  EXPECT_EQ(dos::FindFirst("C:\\NODIR\\*.*", 0, &fd), dos::kPathNotFound);
  ASSERT_EQ(dos::FindFirst("C:\\LOCKED.DAT", dos::kAttrAll, &fd), 0);
  // The file's host mode of 0444 shows up as the read-only bit beside the archive bit.
  EXPECT_EQ(fd.attr, dos::kAttrArchive | dos::kAttrReadOnly);
  EXPECT_EQ(dos::FindNext(&fd), dos::kNoMoreFiles);
}

// The steps depend on the current directory left by those before: NEWDIR cannot be removed while
// it is current, and can be after the move to "..".
TEST_F(DosTest, DirectoriesAndDrives) {
  EXPECT_EQ(dos::MkDir("C:\\newdir"), 0);
  struct stat st {};
  EXPECT_EQ(stat((root_ + "/c/NEWDIR").c_str(), &st), 0);
  EXPECT_EQ(dos::MkDir("C:\\NEWDIR"), dos::kAccessDenied);
  EXPECT_EQ(dos::MkDir("C:\\README.TXT"), dos::kAccessDenied);
  EXPECT_EQ(dos::MkDir("C:\\NO\\DIR"), dos::kPathNotFound);
  EXPECT_EQ(dos::ChDir("C:\\NEWDIR"), 0);
  EXPECT_EQ(dos::RmDir("C:\\NEWDIR"), dos::kCurrentDirectory);
  EXPECT_EQ(dos::ChDir("A:\\"), 0);  // another drive's directory: the current drive stays
  // Drives count from 0 here, so 2 is drive C. GetCurDir counts from 1 and takes 0 for the current
  // drive, so its 0 and 3 below both ask for C.
  EXPECT_EQ(dos::GetCurrentDrive(), 2);
  std::string dir;
  EXPECT_EQ(dos::GetCurDir(0, &dir), 0);
  EXPECT_EQ(dir, "NEWDIR");
  EXPECT_EQ(dos::ChDir(".."), 0);
  EXPECT_EQ(dos::GetCurDir(3, &dir), 0);
  EXPECT_EQ(dir, "");
  EXPECT_EQ(dos::GetCurDir(17, &dir), dos::kInvalidDrive);
  EXPECT_EQ(dos::ChDir("C:\\README.TXT"), dos::kPathNotFound);
  // The root is current by now, so this refusal comes from the file inside ZELVANE and not from
  // its being the current directory.
  EXPECT_EQ(dos::RmDir("C:\\ZELVANE"), dos::kAccessDenied);  // not empty
  EXPECT_EQ(dos::RmDir("C:\\NEWDIR"), 0);
  EXPECT_EQ(dos::RmDir("C:\\NEWDIR"), dos::kPathNotFound);
  dos::SetCurrentDrive(16);  // no such drive: unchanged
  EXPECT_EQ(dos::GetCurrentDrive(), 2);
  dos::SetCurrentDrive(0);
  EXPECT_EQ(dos::GetCurrentDrive(), 0);
  EXPECT_FALSE(dos::DriveExists(1));
}

// The same drive letter shows another host folder after InsertMedium: ZELVANE.002 lies only in a2
// and is not found until the second diskette is in. Media count from 1, drives from 0.
TEST_F(DosTest, MediaOfADrive) {
  EXPECT_EQ(dos::MediaCount(0), 2);
  EXPECT_EQ(dos::MediaCount(2), 1);
  EXPECT_EQ(dos::FirstMultiMediaDrive(), 0);
  uint16_t h = 0;
  EXPECT_EQ(dos::Open("A:\\ZELVANE.002", 0, &h), dos::kFileNotFound);
  dos::InsertMedium(0, 2);
  EXPECT_EQ(dos::CurrentMedium(0), 2);
  EXPECT_EQ(dos::Open("A:\\ZELVANE.002", 0, &h), 0);
  dos::Close(h);
  StartWith("medium.A = 2\n");
  EXPECT_EQ(dos::CurrentMedium(0), 2);
}

// Each bad line is added alone to a map that is otherwise good, so each refusal has one cause. The
// message must carry "session: " so that the user can tell where to look.
TEST_F(DosTest, BadDriveMapsAreRefusedClearly) {
  const char* bad[] = {
      "drive.Q = nowhere\n", "drive.AB = c\n", "drive.B = c | \n", "medium.A = 3\n",
      "free.C = -5\n",      "current = Q\n",  "cwd.C = \\NOPE\n", "memory = lots\n",
      "free.D = 100\n",
  };
  for (const char* line : bad) {
    // Only the session is written here; Start is called directly, so that its refusal and message
    // can be checked.
    machine_.WriteSession(std::string("drive.C = c\ndrive.A = a1 | a2\n") + line);
    std::string err;
    EXPECT_FALSE(dos::Start(&err)) << line;
    EXPECT_NE(err.find("session: "), std::string::npos) << err;
  }
}

TEST_F(DosTest, NothingConfiguredMakesTheHostFolderDriveC) {
  // Both sources of settings are emptied, the environment variable and the keys held in memory, or
  // the earlier start's drives would still be found.
  unsetenv(session::kEnvVar);
  for (auto& kv : session::WithPrefix("")) session::Erase(kv.first);
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir((root_ + "/c").c_str()), 0);
  std::string err;
  EXPECT_TRUE(dos::Start(&err)) << err;
  // Going back before the checks shows that drive C keeps the folder that was current when Start
  // ran and does not follow later changes.
  ASSERT_EQ(chdir(old), 0);
  EXPECT_EQ(dos::GetCurrentDrive(), 2);
  // Starts as "x", so that the empty root directory has to be written by the call.
  std::string dir = "x";
  EXPECT_EQ(dos::GetCurDir(0, &dir), 0);
  EXPECT_EQ(dir, "");
  uint16_t e = 0;
  EXPECT_EQ(dos::HostPath("README.TXT", &e), root_ + "/c/readme.txt");
  EXPECT_FALSE(dos::DriveExists(0));
}

TEST_F(DosTest, MemoryPool) {
  // 64 KB below the pool, then 4096 paragraphs.
  StartWith("memory = " + std::to_string((0x1000 + 4096) * 16) + "\n");
  uint16_t a = 0, b = 0, largest = 0;
  // 4000 of the 4096 paragraphs go to the first block, which starts at the pool's first segment
  // and leaves 96.
  EXPECT_EQ(dos::AllocMem(4000, &a, &largest), 0);
  EXPECT_EQ(a, 0x1000);
  auto* p = static_cast<uint8_t*>(dos::SegmentAddress(a));
  ASSERT_NE(p, nullptr);
  // A paragraph is 16 bytes, so this writes the block's last byte; the whole block must be usable
  // through its host address.
  p[4000 * 16 - 1] = 1;
  // A refused request reports the largest free block and hands out segment 0.
  EXPECT_EQ(dos::AllocMem(200, &b, &largest), dos::kNotEnoughMemory);
  EXPECT_EQ(largest, 96);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(dos::AllocMem(96, &b, &largest), 0);
  EXPECT_EQ(dos::FreeMem(a), 0);
  EXPECT_EQ(dos::FreeMem(a), dos::kInvalidBlock);
  EXPECT_EQ(dos::SegmentAddress(a), nullptr);
  // Asking for FFFFh paragraphs is the usual DOS way to learn the largest free block. The answer
  // is 4000 and not 4096, because `b` still holds the last 96.
  EXPECT_EQ(dos::AllocMem(0xFFFF, &a, &largest), dos::kNotEnoughMemory);
  EXPECT_EQ(largest, 4000);
  EXPECT_EQ(dos::AllocMem(4000, &a, &largest), 0);
  EXPECT_EQ(a, 0x1000);
}

TEST(DosTail, SplitAsACRunTimeSplits) {
  struct Case {
    const char* tail;
    std::vector<std::string> args;
  } cases[] = {
      {"", {}},
      {"  /I  ", {"/I"}},
      {"C:\\ZELVANE C:\\WP51\\", {"C:\\ZELVANE", "C:\\WP51\\"}},
      {"\"a b\" c", {"a b", "c"}},
      {"a\\\"b", {"a\"b"}},
      {"\"x\\\\\" y", {"x\\", "y"}},
      {"$(rm -rf /);`id` *", {"$(rm", "-rf", "/);`id`", "*"}},  // no shell ever sees it
  };
  for (const Case& c : cases) EXPECT_EQ(dos::SplitTail(c.tail), c.args) << c.tail;
}

// Adds programs to drive C, so that Exec can be tested on exits, signals, refusals and what a
// child sees.
class DosExecTest : public DosTest {
 protected:
  void SetUp() override {
    DosTest::SetUp();
    std::string child = std::string(ZV_BIN_DIR) + "/zvdos_testchild";
    // A wrapper, as product stand-ins are: the program it runs still sees the DOS path.
    WriteHost(root_ + "/c/CHILD.EXE", "#!/bin/sh\nexec '" + child + "' \"$@\"\n", 0755);
    WriteHost(root_ + "/c/EXIT3.BAT", "#!/bin/sh\nexit 3\n", 0755);
    // The shell sends the signal to itself ($$), so the child really ends by it and not with an
    // exit code.
    WriteHost(root_ + "/c/INT.BAT", "#!/bin/sh\nkill -INT $$\n", 0755);
    WriteHost(root_ + "/c/TERM.BAT", "#!/bin/sh\nkill -TERM $$\n", 0755);
    // Writes its folder to standard output and the rest to standard error, so one run shows
    // whether both streams reach the sink.
    WriteHost(root_ + "/c/PWD.BAT", "#!/bin/sh\npwd; echo \"$ZVDOS_PROGRAM|$ZVDOS_TAIL|$*\" >&2\n", 0755);
    // Has the execute bit but is neither a script nor a binary, so the host refuses its format;
    // NOEXEC.EXE is the reverse, a good script without the bit.
    WriteHost(root_ + "/c/PLAIN.EXE", "no program\n", 0755);
    WriteHost(root_ + "/c/NOEXEC.EXE", "#!/bin/sh\n", 0644);
    StartWith("");
  }
};

// The sink is a plain function pointer with no argument for its owner's data, so the text gathers
// in a global. Tests that use it clear it first.
std::string g_sunk;
// Appends, because a child's output may come in several pieces.
void Sink(const char* data, size_t size) { g_sunk.append(data, size); }

// The child is a process of its own, so its change of drive, its directories and its file must be
// carried back to the parent when Exec returns. The 7 is the exit code in the low byte, with 0 in
// the high byte for a normal end.
TEST_F(DosExecTest, ChildChangesTheMachineAndTheParentSeesIt) {
  uint16_t ret = 0xFFFF;
  ASSERT_EQ(dos::Exec("C:\\CHILD.EXE", "cd A:\\ drive A mkfile C:\\ZELVANE\\BYCHILD.TXT exit 7", &ret), 0);
  EXPECT_EQ(ret, 7);
  EXPECT_EQ(dos::GetCurrentDrive(), 0);
  std::string dir;
  EXPECT_EQ(dos::GetCurDir(3, &dir), 0);
  EXPECT_EQ(dir, "ZELVANE");
  EXPECT_EQ(ReadHost(root_ + "/c/ZELVANE/BYCHILD.TXT"), "child");
  // Relative names now go to the drive the child left current.
  uint16_t err = 0;
  // Drive A is now current, at its root and with the first diskette in, so the bare name is found
  // in a1.
  EXPECT_EQ(dos::HostPath("ZELVANE.001", &err), root_ + "/a1/ZELVANE.001");
}

// A drive folder replaced by a link during the run stays the drive for the programs started
// later: they take over the folder the run started with.
TEST_F(DosExecTest, AChildKeepsTheDriveFolderWhenItIsReplaced) {
  const std::string child = root_ + "/c/CHILDX.EXE";  // the program itself, not a script
  std::filesystem::copy_file(std::string(ZV_BIN_DIR) + "/zvdos_testchild", child);
  chmod(child.c_str(), 0755);
  // The same program also lies behind the link, so a child that followed it would still start;
  // only the place where the files appear tells the two apart.
  std::filesystem::copy_file(child, root_ + "/outside/CHILDX.EXE");
  std::filesystem::rename(root_ + "/c", root_ + "/c.orig");
  ASSERT_EQ(symlink((root_ + "/outside").c_str(), (root_ + "/c").c_str()), 0);
  uint16_t ret = 0xFFFF;
  // The child makes MADE.TXT and then runs the program again for MADE2.TXT, so the folder has to
  // be handed down through two starts.
  ASSERT_EQ(dos::Exec("C:\\CHILDX.EXE", "mkfile C:\\MADE.TXT run C:\\CHILDX.EXE mkfile C:\\MADE2.TXT ;", &ret), 0);
  EXPECT_EQ(ret, 0);
  EXPECT_EQ(ReadHost(root_ + "/c.orig/MADE.TXT"), "child");
  EXPECT_EQ(ReadHost(root_ + "/c.orig/MADE2.TXT"), "child");  // and the programs it starts
  struct stat st {};
  EXPECT_NE(stat((root_ + "/outside/MADE.TXT").c_str(), &st), 0);
  EXPECT_NE(stat((root_ + "/outside/MADE2.TXT").c_str(), &st), 0);
}

TEST_F(DosExecTest, ChildSharesTheMachineWithoutASessionFile) {
  // A program started by hand, with no session: its own child still shares its machine.
  std::string cmd = "cd '" + root_ + "/c' && env -u ZVDOS_SESSION timeout 20 '" + ZV_BIN_DIR +
                    "/zvdos_testchild' run CHILD.EXE cd ZELVANE drive C \\; cwd 2>&1";
  // popen goes through the host's shell, so the folders are quoted and the ";" is escaped to reach
  // the program. The timeout keeps a hanging child from blocking the tests, and standard error
  // joins the output so that a message would spoil the comparison.
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[256] = {};
  size_t n = fread(buf, 1, sizeof buf - 1, p);
  EXPECT_EQ(pclose(p), 0);
  // The inner child changed to ZELVANE and the outer program printed its own directory afterwards,
  // so the change came back to it.
  EXPECT_EQ(std::string(buf, n), "C:\\ZELVANE\n");
}

// The high byte tells how the child ended: 0 by itself, 1 by an interrupt, 2 by another signal
// such as SIGTERM. LastChildSignal then names the host's signal.
TEST_F(DosExecTest, ResultsAndErrors) {
  uint16_t ret = 0;
  EXPECT_EQ(dos::Exec("C:\\EXIT3.BAT", "", &ret), 0);
  EXPECT_EQ(ret, 3);
  EXPECT_EQ(dos::Exec("C:\\INT.BAT", "", &ret), 0);
  EXPECT_EQ(ret, 0x0100);
  EXPECT_EQ(dos::Exec("C:\\TERM.BAT", "", &ret), 0);
  EXPECT_EQ(ret, 0x0200);
  EXPECT_EQ(dos::LastChildSignal(), SIGTERM);
  EXPECT_EQ(dos::Exec("C:\\MISSING.EXE", "", &ret), dos::kFileNotFound);
  EXPECT_EQ(dos::Exec("C:\\NODIR\\X.EXE", "", &ret), dos::kPathNotFound);
  EXPECT_EQ(dos::Exec("C:\\SUB", "", &ret), dos::kAccessDenied);
  EXPECT_EQ(dos::Exec("C:\\PLAIN.EXE", "", &ret), dos::kBadFormat);
  EXPECT_EQ(dos::Exec("C:\\SECRET", "", &ret), dos::kAccessDenied);
  // A program file without any execute bit.
  EXPECT_EQ(dos::Exec("C:\\NOEXEC.EXE", "", &ret), dos::kAccessDenied);
}

TEST_F(DosExecTest, ChildSeesItsPathTailAndFolder) {
  g_sunk.clear();
  dos::SetChildOutputSink(Sink);
  // The child must start in the host folder of the DOS current directory, here Sub, which PWD.BAT
  // then prints.
  ASSERT_EQ(dos::ChDir("C:\\SUB"), 0);
  uint16_t ret = 0;
  std::string tail = "\"a b\" c;" + std::string(200, 'x');
  EXPECT_EQ(dos::Exec("pwd.bat", tail, &ret), dos::kFileNotFound);  // relative to C:\SUB
  EXPECT_EQ(dos::Exec("..\\pwd.bat", tail, &ret), 0);
  // The tail has 8 characters before the 200 x's. Cut to DOS's 126, it keeps 126 - 8 = 118 of
  // them, both in the raw tail and in the arguments split from it.
  std::string cut = tail.substr(0, 126);
  // The raw tail keeps its quotes, while the split arguments have lost them: "a b" arrives as one
  // argument, and $* joins the two with a blank.
  EXPECT_EQ(g_sunk, root_ + "/c/Sub\nC:\\PWD.BAT|" + cut + "|a b c;" + std::string(126 - 8, 'x') + "\n");
  g_sunk.clear();
  EXPECT_EQ(dos::Exec("C:\\CHILD.EXE", " program tail", &ret), 0);
  // The brackets show the tail byte for byte, so the leading blank must have been kept.
  EXPECT_EQ(g_sunk, "C:\\CHILD.EXE\n[ program tail]\n");
  // Puts back the default, so children of later tests inherit the output again.
  dos::SetChildOutputSink(nullptr);
}

// Parent and child share one pool of conventional memory. The parent holds 4000 of 4096
// paragraphs, so the child's request for 200 fails with code 8 and reports the 96 that are left.
TEST_F(DosExecTest, ChildSeesTheMemoryItsParentHolds) {
  StartWith("memory = " + std::to_string((0x1000 + 4096) * 16) + "\n");
  uint16_t seg = 0, largest = 0, ret = 0;
  ASSERT_EQ(dos::AllocMem(4000, &seg, &largest), 0);
  g_sunk.clear();
  dos::SetChildOutputSink(Sink);
  EXPECT_EQ(dos::Exec("C:\\CHILD.EXE", "alloc 200", &ret), 0);
  dos::SetChildOutputSink(nullptr);
  EXPECT_EQ(g_sunk, "alloc 8 largest 96\n");
  dos::FreeMem(seg);
}

}  // namespace
