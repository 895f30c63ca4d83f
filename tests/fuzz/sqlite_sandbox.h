/*
 * sqlite_sandbox.h - keeps fuzzed commands inside a scratch folder and
 * within a time and size budget.
 *
 * Fuzzed texts reach SQLite as file names (START USING DATABASE, DBF=,
 * ATTACH, VACUUM INTO) and as statements that can run for ever or fill
 * memory.  The sandbox makes one folder the only place where SQLite may
 * open or delete files (every other VFS is unregistered, URIs are off, no
 * extension can be loaded), and gives every connection a limit on value
 * sizes and a budget of virtual-machine steps per input.
 */
#ifndef TARV_FUZZ_SQLITE_SANDBOX_H
#define TARV_FUZZ_SQLITE_SANDBOX_H

#include <string>

namespace tarv_fuzz {

/* Sets the sandbox up once per process: makes a fresh scratch folder
 * under the system's temporary directory, makes it the working
 * directory, and installs the VFS and the per-connection limits.  Must
 * run before SQLite is first used.  Returns the folder, or "" when it
 * could not be set up. */
std::string sandbox_start();

/* Starts a new input: the step budget is full again. */
void sandbox_new_input();

/* Removes every file that the last input left in the scratch folder. */
void sandbox_clear_files();

}  // namespace tarv_fuzz

#endif
