// The installer of the update tests: writes its arguments, one a line, the
// descriptors it started with and its own mark to the file that
// VD_TEST_INSTALLER_OUT names.

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    std::string fds = "fds:";
    if (DIR* d = opendir("/proc/self/fd")) {
        const std::string own = std::to_string(dirfd(d));
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.' || e->d_name == own) continue;
            fds += std::string{" "} + e->d_name;
        }
        closedir(d);
    }
    const char* out = std::getenv("VD_TEST_INSTALLER_OUT");
    if (out == nullptr) return 2;
    std::FILE* f = std::fopen(out, "w");
    if (f == nullptr) return 3;
    for (int i = 0; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
    std::fprintf(f, "%s\n%s\n", fds.c_str(), VD_INSTALLER_MARK);
    std::fclose(f);
    return 0;
}
