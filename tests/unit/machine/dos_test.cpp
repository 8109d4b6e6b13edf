// The DOS file and path services the door's readers stand on.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/test/test_host.h"
#include "machine/dos.h"
#include "session_files.h"

namespace {

// Reads small files written to a temporary directory back through the DOS calls and compares the
// exact results. Open handles and drive roots outlive a single call, so both the host and the DOS
// layer are reset before each test, and the handle tests count on numbering that starts again at
// 0. The two helpers turn C buffers into strings, so that a test can list its expected results in
// a table.
class DosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testhost::reset();
    dos_reset();
  }
  void TearDown() override { dos_reset(); }

  // Every piece dos_gets hands back with a buffer of size bytes.
  std::vector<std::string> pieces(const std::string &content, int size) {
    std::string path = dir.write("TEXT.TXT", content);
    int handle = dos_open(path.c_str());
    EXPECT_GE(handle, 0);
    std::vector<std::string> out;
    char buf[128];
    std::memset(buf, 0x55, sizeof buf);
    // The size must stay below 128, because buf[size] is the guard byte just past what dos_gets
    // may fill. It holds 0x55 from the memset, so a terminator written one place too far shows up
    // there.
    while (dos_gets(buf, size, handle)) {
      out.push_back(buf);
      EXPECT_EQ(buf[size], 0x55) << "wrote past the buffer";
    }
    dos_close(handle);
    return out;
  }

  // The marker returned on failure makes a refused path fail the comparison with a readable
  // message.
  std::string resolve(const std::string &dosPath) {
    char out[4096];
    if (!dos_resolve(dosPath.c_str(), out, sizeof out)) return "<too long>";
    return out;
  }

  TempDir dir;
};

// A size of 4 leaves room for three characters and the terminator, so "ABCDEFG\n" comes back as
// "ABC", "DEF", "G\n". With "ABC\r\nD" the first piece is already full, the CR is dropped and the
// LF comes alone. In the NUL case the string stops at "A" only because pieces() copies buf as a C
// string; the rest of the line was consumed in the same call.
TEST_F(DosTest, TextModeLinesAndPieces) {
  struct {
    const char *label;
    std::string content;
    int size;
    std::vector<std::string> expect;
  } const cases[] = {
      {"CR LF", "AB\r\nCD\r\n", 82, {"AB\n", "CD\n"}},
      {"lone CRs dropped", "A\rB\r\r\nC", 82, {"AB\n", "C"}},
      {"Ctrl-Z ends the file", std::string("AB\nC\x1A") + "D\nE\n", 82,
       {"AB\n", "C"}},
      {"Ctrl-Z first", "\x1A" "AB\n", 82, {}},
      {"empty file", "", 82, {}},
      {"long line in pieces", "ABCDEFG\n", 4, {"ABC", "DEF", "G\n"}},
      {"full piece then its LF", "ABC\r\nD", 4, {"ABC", "\n", "D"}},
      {"NUL does not end a piece", std::string("A\0B\n", 4), 82,
       {std::string("A")}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(pieces(c.content, c.size), c.expect);
  }
}

TEST_F(DosTest, GetcGivesEveryByteValueAndStopsAtCtrlZ) {
  // The explicit length of 7 keeps the NUL at index 1 from ending the string, and the literal is
  // split so that the last A is not read as another hex digit. Byte 0xFF must arrive as 255,
  // distinct from the end value -1, which repeats once Ctrl-Z is reached.
  std::string path =
      dir.write("BYTES", std::string("\xFF\x00\x80\r\n\x1A" "A", 7));
  int handle = dos_open(path.c_str());
  ASSERT_GE(handle, 0);
  for (int expect : {0xFF, 0x00, 0x80, int('\n'), -1, -1})
    EXPECT_EQ(dos_getc(handle), expect);
  dos_close(handle);
}

TEST_F(DosTest, HandlesAreLimitedAndReused) {
  std::string path = dir.write("A.TXT", "A\n");
  EXPECT_EQ(dos_open((dir.path() + "/MISSING").c_str()), -1);
  EXPECT_EQ(dos_open(dir.path().c_str()), -1) << "a directory is no file";
  int handles[DOS_MAX_FILES];
  // Opening takes the lowest free handle, so the table fills in order from 0.
  for (int i = 0; i < DOS_MAX_FILES; i++) {
    handles[i] = dos_open(path.c_str());
    ASSERT_EQ(handles[i], i);
  }
  EXPECT_EQ(dos_open(path.c_str()), -1);
  dos_close(handles[3]);
  char buf[8];
  EXPECT_EQ(dos_gets(buf, sizeof buf, 3), nullptr) << "closed handle";
  // Slot 3 is the only free one in a full table, so the next open has to return it.
  EXPECT_EQ(dos_open(path.c_str()), 3);
  // These two values lie just outside the valid range of 0 to DOS_MAX_FILES - 1, and closing them
  // must have no effect.
  dos_close(-1);
  dos_close(DOS_MAX_FILES);
  dos_close_all();
  EXPECT_EQ(dos_open(path.c_str()), 0);
}

// A drive is a letter and a colon, so "1:\\X" puts "1:\\" in the directory. The extension starts
// at the last dot after the last separator: "X.TAR.GZ" gives ".GZ", while the dot in
// "/tmp/a.b/file" stays in the directory.
TEST(DosPath, SplitsIntoFourPieces) {
  struct {
    const char *path, *drive, *dir, *name, *ext;
  } const cases[] = {
      {"C:\\BBS\\DOOR.SYS", "C:", "\\BBS\\", "DOOR", ".SYS"},
      {"DOOR.SYS", "", "", "DOOR", ".SYS"},
      {".\\", "", ".\\", "", ""},
      {"C:BBS\\X.TAR.GZ", "C:", "BBS\\", "X.TAR", ".GZ"},
      {"/tmp/a.b/file", "", "/tmp/a.b/", "file", ""},
      {"1:\\X", "", "1:\\", "X", ""},
      {"C:", "C:", "", "", ""},
  };
  for (const auto &c : cases) {
    char drive[DOS_MAX_DRIVE], dir[DOS_MAX_DIR], name[DOS_MAX_FNAME],
        ext[DOS_MAX_EXT];
    dos_split_path(c.path, drive, dir, name, ext);
    EXPECT_STREQ(drive, c.drive) << c.path;
    EXPECT_STREQ(dir, c.dir) << c.path;
    EXPECT_STREQ(name, c.name) << c.path;
    EXPECT_STREQ(ext, c.ext) << c.path;
  }
}

// A separator or dot is added only where a non-empty piece lacks it, so "\\BBS" gains a backslash,
// "TXT" gains a dot and "DIR/" keeps its slash.
TEST(DosPath, JoinsPieces) {
  struct {
    const char *drive, *dir, *name, *ext, *path;
  } const cases[] = {
      {"C:", "\\BBS\\", "DOOR", ".SYS", "C:\\BBS\\DOOR.SYS"},
      {"C:", "\\BBS", "DOOR", ".SYS", "C:\\BBS\\DOOR.SYS"},
      {"", "", "X", "TXT", "X.TXT"},
      {"", "DIR/", "X", "", "DIR/X"},
      {"", ".\\", "CHAIN", ".TXT", ".\\CHAIN.TXT"},
  };
  for (const auto &c : cases) {
    char path[DOS_MAX_PATH];
    dos_join_path(path, c.drive, c.dir, c.name, c.ext);
    EXPECT_STREQ(path, c.path);
  }
}

// Pieces longer than their buffers are cut, never written past.
TEST(DosPath, OverlongPiecesAreCut) {
  std::string longDir = "C:\\" + std::string(300, 'D') + "\\" +
                        std::string(100, 'N') + "." + std::string(40, 'E');
  // Char arrays have no padding between them, so a write one byte past a buffer lands in the guard
  // that follows it.
  struct Guarded {
    char drive[DOS_MAX_DRIVE], g1[8];
    char dir[DOS_MAX_DIR], g2[8];
    char name[DOS_MAX_FNAME], g3[8];
    char ext[DOS_MAX_EXT], g4[8];
  } p;
  std::memset(&p, 0x55, sizeof p);
  dos_split_path(longDir.c_str(), p.drive, p.dir, p.name, p.ext);
  EXPECT_EQ(std::strlen(p.dir), size_t(DOS_MAX_DIR - 1));
  EXPECT_EQ(std::strlen(p.name), size_t(DOS_MAX_FNAME - 1));
  EXPECT_EQ(std::strlen(p.ext), size_t(DOS_MAX_EXT - 1));
  for (char g : {p.g1[0], p.g2[0], p.g3[0], p.g4[0]}) EXPECT_EQ(g, 0x55);

  struct {
    char path[DOS_MAX_PATH], guard[8];
  } j;
  std::memset(&j, 0x55, sizeof j);
  dos_join_path(j.path, "C:", p.dir, p.name, p.ext);
  EXPECT_EQ(std::strlen(j.path), size_t(DOS_MAX_PATH - 1));
  EXPECT_EQ(j.guard[0], 0x55);
}

// The two spellings of door.sys need a file system that tells case apart. "Door.Sys" matches
// neither exactly, and "DOOR.SYS" wins because capitals sort before small letters.
TEST_F(DosTest, ResolvesExactNameFirstThenWithoutCase) {
  dir.write("door.sys", "lower");
  dir.write("DOOR.SYS", "upper");
  dir.write("sub/file.txt", "nested");
  const std::string root = dir.path();
  testhost::set_drive_root('C', root);
  struct {
    std::string dosPath, linuxPath;
  } const cases[] = {
      {root + "/door.sys", root + "/door.sys"},
      {root + "/DOOR.SYS", root + "/DOOR.SYS"},
      {root + "/Door.Sys", root + "/DOOR.SYS"},  // first in sorted order
      {root + "\\SUB\\FILE.TXT", root + "/sub/file.txt"},
      {"C:\\SUB\\FILE.TXT", root + "/sub/file.txt"},
      {"c:\\sub\\File.txt", root + "/sub/file.txt"},
      {"C:SUB\\FILE.TXT", root + "/sub/file.txt"},
      {"C:\\SUB\\NEW.TXT", root + "/sub/NEW.TXT"},  // kept as asked
      {"C:\\SUB\\.\\FILE.TXT", root + "/sub/./file.txt"},
  };
  for (const auto &c : cases) EXPECT_EQ(resolve(c.dosPath), c.linuxPath);

  // Opening applies the same lookup as dos_resolve.
  int handle = dos_open("c:\\SUB\\FILE.TXT");
  ASSERT_GE(handle, 0);
  char buf[16];
  ASSERT_NE(dos_gets(buf, sizeof buf, handle), nullptr);
  EXPECT_STREQ(buf, "nested");
}

TEST_F(DosTest, DriveLettersDefaultToTheRoot) {
  EXPECT_EQ(resolve("D:\\TMP"), "/tmp");
}

TEST_F(DosTest, ResolveRefusesAnOutputTooSmall) {
  // Eight characters need nine bytes with the terminator and are refused; seven fill the buffer
  // exactly.
  char out[8];
  EXPECT_FALSE(dos_resolve("ABCDEFGH", out, sizeof out));
  EXPECT_TRUE(dos_resolve("ABCDEFG", out, sizeof out));
  EXPECT_STREQ(out, "ABCDEFG");
}

TEST(DosStrupr, UpperCasesOnlyAsciiLetters) {
  // The brace follows z in ASCII and the two high bytes lie outside it, so all of them must stay
  // unchanged.
  char text[] = "c:\\bbs\\door.sys \x82\xE1{z}";
  EXPECT_EQ(dos_strupr(text), text);
  EXPECT_STREQ(text, "C:\\BBS\\DOOR.SYS \x82\xE1{Z}");
}

}  // namespace
