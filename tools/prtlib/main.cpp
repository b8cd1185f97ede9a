// zvprtlib: builds a printer library "PRT.LIB" from a driver list.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/prtlib/prtlib.h"

namespace {

// The caller picks the stream: asked-for help goes to standard output, and the text shown after a
// usage mistake goes to standard error. The trailing %s receives the list format text.
void Usage(FILE* to) {
  std::fprintf(to,
               "Usage: zvprtlib [--no-auto-members] -o LIBRARY LIST\n"
               "       zvprtlib --list LIBRARY\n"
               "       zvprtlib --help\n"
               "Builds the printer library LIBRARY (normally PRT.LIB) from the driver list LIST,\n"
               "or shows what a library holds (exit status 1 when a kind 0 driver lacks its\n"
               "member, or the file is no library).\n"
               "  -o LIBRARY          the library to write (replaced if it exists)\n"
               "  --no-auto-members   write only the members that LIST names with \"member\"\n"
               "                      lines (for libraries whose drivers lack their member)\n\n%s",
               zv::prtlib::ListFormatHelp);
}

int ListLibrary(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "zvprtlib: cannot read %s\n", path);
    return 1;
  }
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  zv::prtlib::Listing listing;
  std::string error;
  if (!zv::prtlib::ReadLibrary(file, &listing, &error)) {
    std::fprintf(stderr, "zvprtlib: %s: %s\n", path, error.c_str());
    return 1;
  }
  std::vector<std::string> problems;
  // FormatListing fills `problems` while the table is built, so the loop below must come after
  // this call. The table goes to standard output and the problems to standard error, so the table
  // can be redirected alone.
  std::printf("%s: %s", path, zv::prtlib::FormatListing(listing, &problems).c_str());
  for (const std::string& p : problems) std::fprintf(stderr, "zvprtlib: %s: %s\n", path, p.c_str());
  return problems.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // The listing form needs exactly these two arguments. In any other combination --list reaches
  // the loop below and ends as an unknown option with status 2.
  if (argc == 3 && !std::strcmp(argv[1], "--list")) return ListLibrary(argv[2]);
  std::string output, list;
  bool autoMembers = true;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) {
      Usage(stdout);
      return 0;
    } else if (!std::strcmp(a, "--no-auto-members")) {
      autoMembers = false;
    } else if (!std::strcmp(a, "-o") && i + 1 < argc) {
      output = argv[++i];
    } else if (a[0] == '-' && a[1] != '\0') {
      std::fprintf(stderr, "zvprtlib: unknown option %s\n", a);
      Usage(stderr);
      return 2;
    } else if (list.empty()) {
      list = a;
    } else {
      std::fprintf(stderr, "zvprtlib: more than one driver list given\n");
      return 2;
    }
  }
  if (output.empty() || list.empty()) {
    Usage(stderr);
    return 2;
  }

  std::ifstream in(list, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "zvprtlib: cannot read %s\n", list.c_str());
    return 1;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Data files are looked up from the list's own folder: "lists/prt.txt" gives "lists", and a bare
  // "prt.txt" gives ".".
  const size_t slash = list.find_last_of('/');
  const std::string baseDir = slash == std::string::npos ? "." : list.substr(0, slash);

  zv::prtlib::Library lib;
  std::vector<uint8_t> image;
  std::string error;
  // The order matters: parsing puts the "member" lines into the library first, so AddDriverMembers
  // can match drivers to them and append just what is lacking. The first step that fails stops the
  // chain and leaves its message in `error`.
  if (!zv::prtlib::ParseDriverList(text, baseDir, &lib, &error) ||
      (autoMembers && !zv::prtlib::AddDriverMembers(lib, &error)) ||
      !zv::prtlib::BuildLibrary(lib, &image, &error)) {
    std::fprintf(stderr, "zvprtlib: %s: %s\n", list.c_str(), error.c_str());
    return 1;
  }
  // The image is written beside the target and then renamed, so a failed write leaves an existing
  // library as it was.
  const std::string temp = output + ".tmp";
  {
    // The inner block closes the stream before the rename below. A failed open also shows up at
    // the flush test, because the stream is then already in a failed state.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    if (!out.flush()) {
      std::fprintf(stderr, "zvprtlib: cannot write %s\n", temp.c_str());
      std::remove(temp.c_str());
      return 1;
    }
  }
  if (std::rename(temp.c_str(), output.c_str()) != 0) {
    std::fprintf(stderr, "zvprtlib: cannot write %s\n", output.c_str());
    std::remove(temp.c_str());
    return 1;
  }
  // The added one is the name list, which BuildLibrary puts in the directory but `Members` does
  // not hold.
  std::printf("%s: %zu drivers, %zu members, %zu bytes\n", output.c_str(), lib.Drivers.size(),
              lib.Members.size() + 1, image.size());
  return 0;
}
