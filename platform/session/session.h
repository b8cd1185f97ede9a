// The machine that the DOS programs of one run share: drives and their media, the current drive
// and directories, the screen and the keyboard. It lives in a text file of "key = value" lines
// named by the environment variable ZVDOS_SESSION, so that a child program takes over where its
// parent stopped and the parent sees what the child changed. Each layer keeps its own keys.
// A value that would not survive a line as it stands (a line end, a control character, blanks at
// either end, a leading quote) is written in double quotes with \\ \" \n \r \t \xHH.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace session {

inline constexpr const char* kEnvVar = "ZVDOS_SESSION";

// The file's text into its entries, in file order (the last line of a key counts). False with
// `error` = "LINE: what is wrong" for a malformed line.
bool Parse(std::string_view text, std::vector<std::pair<std::string, std::string>>* out,
           std::string* error);
// The text that Parse reads back as `entries` (keys: visible characters but = " #).
std::string Format(const std::vector<std::pair<std::string, std::string>>& entries);

// Takes the run's lock on the session file `path` (the file "PATH.lock" beside it, removed when
// the program ends), so that two runs never share one machine. False with `error` when another
// run holds it.
bool LockRun(const std::string& path, std::string* error);

// Reads the file named by ZVDOS_SESSION, if any. Returns false with `error` set when the variable
// names a file that cannot be read or parsed; no file configured is not an error.
bool Load(std::string* error);

// The folder against which relative host paths of the file are taken (the file's own folder, or
// the host's current folder when no file is configured).
std::string BaseDir();
// The file in use; empty when none is configured.
std::string FilePath();

// Forgets the file and every entry, as at program start (a private file already made stays the
// program's, to be removed at its end).
void Forget();

bool Has(std::string_view key);
std::string Get(std::string_view key, std::string_view fallback = {});
void Set(std::string_view key, std::string_view value);
void Erase(std::string_view key);
// All entries whose key starts with `prefix`, in file order.
std::vector<std::pair<std::string, std::string>> WithPrefix(std::string_view prefix);

// Writes the file (atomically, through a temporary of its own beside it). Without a configured
// file it makes a private one (0600) under the host's temporary folder and exports ZVDOS_SESSION,
// so that children share the machine; that file is removed at exit and on SIGINT, SIGTERM,
// SIGHUP and SIGQUIT.
bool Save();

// Layers register how they put their state into the store and take it back. `childWrote` tells
// whether the child was a program of this system that saved the session itself.
using SaveHook = void (*)();
using LoadHook = void (*)(bool childWrote);
void AddHooks(SaveHook save, LoadHook load);

// Around a child program: BeforeChild runs the save hooks and writes the file; AfterChild reads
// it back and runs the load hooks.
bool BeforeChild();
void AfterChild();

// Runs the save hooks and writes the file when one is in use; every way out of a program ends
// here, so that the caller of a program of ours sees the machine as it was left.
void Flush();

}  // namespace session
