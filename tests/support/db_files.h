/*
 * db_files.h - real database files for end-to-end tests: a temporary
 * folder that is removed with everything in it, and a direct look into a
 * SQLite file (read-only, bypassing the interface) to check what a
 * command sequence left there.
 */
#ifndef TARV_TEST_DB_FILES_H
#define TARV_TEST_DB_FILES_H

#include <string>
#include <vector>

namespace tarv_test {

/* A fresh folder under the system's temporary directory; removed (with
 * its contents) when the object goes. */
struct temp_folder {
    std::string path;
    temp_folder();
    // in_memory: the folder is made in /dev/shm where there is one, for
    // tests that commit often and do not look at what a crash leaves.
    explicit temp_folder(bool in_memory);
    ~temp_folder();
    temp_folder(const temp_folder &) = delete;
    temp_folder &operator=(const temp_folder &) = delete;
    std::string file(const std::string &name) const { return path + "/" + name; }
};

bool file_exists(const std::string &path);

/* Rows of `sql` run on the SQLite file at path, each row's columns
 * joined by "|" with NULL written as "<null>".  A file that cannot be
 * opened or a statement that fails gives one row "<error: message>". */
std::vector<std::string> db_rows(const std::string &path, const std::string &sql);

/* Runs `sql` (any number of statements) on the file, outside the
 * interface; "" on success, else the engine's message. */
std::string db_exec(const std::string &path, const std::string &sql);

}  // namespace tarv_test

#endif
