/*
 * Checks that replace_file leaves either the complete new content or the untouched old file, and
 * no temporary beside it. Failures are provoked for real: a file size limit stops the write, a
 * folder in the target's place stops the rename, and a missing parent folder stops the start.
 * After each, the tests look at the error's path, the old content and the folder listing.
 */
#include "vd_base/replace_file.hpp"

#include <vd_testsupport/temp_dir.hpp>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A file that can't be opened gives an empty string, just as an empty file does.
std::string read(const fs::path& path) {
    std::ifstream in{path, std::ios::binary};
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write(const fs::path& path, const std::string& text) { std::ofstream{path, std::ios::binary} << text; }

// Sorted because directory iteration has no specified order.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator{folder}) names.push_back(e.path().filename().string());
    std::ranges::sort(names);
    return names;
}

// Writes past this size fail with EFBIG, as on a full disk, for as long as the object lives.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        // By default SIGXFSZ ends the process; while it is ignored, the write returns EFBIG
        // instead.
        old_signal_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        // Lowering only the soft limit lets the destructor raise it again without privileges.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit goes back first, so the signal's old handling never meets the lowered limit.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        ::signal(SIGXFSZ, old_signal_);
    }

private:
    rlimit old_{};
    sighandler_t old_signal_{};
};

TEST(ReplaceFile, NewAndReplacedFilesHoldTheBytesAloneWithMode0600) {
    using D = vd_base::Durability;
    for (const D durability : {D::file_and_folder, D::file, D::none}) {
        SCOPED_TRACE(static_cast<int>(durability));
        vd_testsupport::TempDir dir{"vd-replace-file"};
        const auto target = dir.path() / "settings.json";
        ASSERT_TRUE(vd_base::replace_file(target, "first", durability).has_value());
        EXPECT_EQ(read(target), "first");
        // Going from 5 bytes to none and then to a longer text shows that no old bytes remain and
        // nothing is appended.
        ASSERT_TRUE(vd_base::replace_file(target, "", durability).has_value());
        EXPECT_EQ(read(target), "");
        ASSERT_TRUE(vd_base::replace_file(target, "second, longer than the first", durability).has_value());
        EXPECT_EQ(read(target), "second, longer than the first");
        struct stat st{};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
    }
}

TEST(ReplaceFile, AFailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
    vd_testsupport::TempDir dir{"vd-replace-file"};
    const auto target = dir.path() / "known-hosts.json";
    write(target, "old and whole");
    // Declared outside the block so that the checks run after the limit, which holds for the whole
    // process, has been lifted.
    std::expected<void, vd_base::FileError> replaced;
    {
        FileSizeLimit limit{4096};
        replaced = vd_base::replace_file(target, std::string(64 * 1024, 'x'));
    }
    ASSERT_FALSE(replaced.has_value());
    EXPECT_EQ(replaced.error().error, EFBIG);
    // The failing path is in the target's folder but is not the target, so the new bytes were
    // going to another file.
    EXPECT_EQ(replaced.error().path.parent_path(), dir.path()) << replaced.error().path;
    EXPECT_NE(replaced.error().path, target);
    EXPECT_EQ(read(target), "old and whole");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"known-hosts.json"});
}

TEST(ReplaceFile, ARefusedRenameOrAMissingFolderLeavesNoTemporary) {
    vd_testsupport::TempDir dir{"vd-replace-file"};
    // A folder in the target's place (with a file in it) can not be renamed over.
    const auto taken = dir.path() / "viewer.json";
    fs::create_directory(taken);
    write(taken / "inside", "kept");
    auto replaced = vd_base::replace_file(taken, "new");
    ASSERT_FALSE(replaced.has_value());
    // Here the error names the target itself, unlike the failed write above.
    EXPECT_EQ(replaced.error().path, taken);
    EXPECT_EQ(read(taken / "inside"), "kept");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"viewer.json"});

    // The missing folder is reported and not created, as the listing afterwards shows.
    auto nowhere = vd_base::replace_file(dir.path() / "missing" / "viewer.json", "new");
    ASSERT_FALSE(nowhere.has_value());
    EXPECT_EQ(nowhere.error().error, ENOENT);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"viewer.json"});
}

}  // namespace
