// Replacing a file without ever leaving it half-written.

#include "core/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tavlo::core {
namespace {

namespace fs = std::filesystem;

class AtomicFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp() replaces the six X in place, so it needs a writable string of our own;
        // afterwards `pattern` holds the real folder name.
        std::string pattern = (fs::temp_directory_path() / "tavlo-atomic-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static void write(const fs::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    static mode_t modeOf(const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0);
        // The mask drops the file type and keeps the permission bits together with set-user-ID,
        // set-group-ID and sticky.
        return info.st_mode & 07777;
    }
    // Every name in the folder: a failed or finished write leaves no other.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(dir))
            out.push_back(entry.path().filename().string());
        // directory_iterator gives no fixed order, so the names are sorted to make comparisons
        // with a literal list stable.
        std::sort(out.begin(), out.end());
        return out;
    }

    fs::path dir;
};

TEST_F(AtomicFile, WritesNewFilesWithTheUsualBitsAndExactBytes) {
    // The length is given because the text holds a zero byte: 8 characters of "%PDF-1.7", three
    // single bytes and " end" make 15. Without it the string would stop after 8.
    const std::string bytes("%PDF-1.7\0\x01\xff end", 15);
    // The mask belongs to the whole process. It is set to 022 so that 0666 without those bits
    // gives the expected 0644 on any machine, and put back right after the call.
    const mode_t mask = ::umask(022);
    replaceFile((dir / "R-17.pdf").string(), bytes);
    ::umask(mask);
    EXPECT_EQ(read(dir / "R-17.pdf"), bytes);
    EXPECT_EQ(modeOf(dir / "R-17.pdf"), 0644u);
    EXPECT_EQ(names(), std::vector<std::string>{"R-17.pdf"});
}

TEST_F(AtomicFile, ReplacesAFileKeepingItsBitsOrSettingGivenOnes) {
    write(dir / "a.pdf", "old and longer");
    // 0600 differs from the 0644 a new file gets, so the check below can tell kept bits from fresh
    // ones.
    fs::permissions(dir / "a.pdf", fs::perms::owner_read | fs::perms::owner_write);
    replaceFile((dir / "a.pdf").string(), "new");
    EXPECT_EQ(read(dir / "a.pdf"), "new");
    EXPECT_EQ(modeOf(dir / "a.pdf"), 0600u);

    // A mode given in the options wins over the 0600 the file has by now.
    replaceFile((dir / "a.pdf").string(), "newer", {.suffix = ".tmp", .mode = 0640});
    EXPECT_EQ(read(dir / "a.pdf"), "newer");
    EXPECT_EQ(modeOf(dir / "a.pdf"), 0640u);
    EXPECT_EQ(names(), std::vector<std::string>{"a.pdf"});
}

// A rename onto the link's own path would put a plain file in its place and leave real.pdf old.
// The replacement must therefore happen at the link's target.
TEST_F(AtomicFile, ALinkKeepsPointingAtTheReplacedFile) {
    write(dir / "real.pdf", "old");
    fs::create_symlink(dir / "real.pdf", dir / "link.pdf");
    replaceFile((dir / "link.pdf").string(), "new");
    EXPECT_TRUE(fs::is_symlink(dir / "link.pdf"));
    EXPECT_EQ(read(dir / "real.pdf"), "new");
}

TEST_F(AtomicFile, AFailureLeavesTheOldFileAndNoTemporaryOne) {
    // A folder where the file should go: the rename fails after the write.
    fs::create_directory(dir / "taken.pdf");
    // The content shows afterwards that the folder was not emptied or swapped; a rename cannot put
    // a file over a folder.
    write(dir / "taken.pdf" / "inside", "kept");
    try {
        replaceFile((dir / "taken.pdf").string(), "bytes");
        ADD_FAILURE() << "no error";
    } catch (const std::system_error& error) {
        // The error text has to name the file concerned.
        EXPECT_NE(std::string(error.what()).find("taken.pdf"), std::string::npos) << error.what();
    }
    EXPECT_EQ(read(dir / "taken.pdf" / "inside"), "kept");
    EXPECT_EQ(names(), std::vector<std::string>{"taken.pdf"});

    // A folder that does not exist: nothing is created anywhere.
    EXPECT_THROW(replaceFile((dir / "missing" / "x.pdf").string(), "bytes"), std::system_error);
    EXPECT_EQ(names(), std::vector<std::string>{"taken.pdf"});
}

// With no suffix given, the temporary name must not be the obvious "a.pdf.tmp", which may already
// belong to someone else.
TEST_F(AtomicFile, AUniqueTemporaryNameNeverTouchesOtherFiles) {
    write(dir / "a.pdf.tmp", "the user's own file");
    replaceFile((dir / "a.pdf").string(), "new");
    EXPECT_EQ(read(dir / "a.pdf.tmp"), "the user's own file");
    EXPECT_EQ(names(), (std::vector<std::string>{"a.pdf", "a.pdf.tmp"}));
}

}  // namespace
}  // namespace tavlo::core
