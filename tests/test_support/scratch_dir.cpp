/*
 * Makes a test's folder with mkdtemp and deletes it on destruction; a failed creation leaves the
 * path empty, and then nothing is removed.
 */
#include "tests/test_support/scratch_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <vector>

ScratchDir::ScratchDir()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "gx_test_XXXXXX").string();
    // mkdtemp writes the final name over the X's, so it needs a writable, terminated copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (char* made = mkdtemp(buf.data())) path = made;
}

ScratchDir::~ScratchDir()
{
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
}
