// Entry of the program. The launcher window and session windows are added by
// their components; for now the program writes its start to the log and ends.

#include "vd_viewer/log.hpp"

int main() {
    vd_viewer::log_line("vorn desktop: started; log at " + vd_viewer::log_path().string());
    return 0;
}
