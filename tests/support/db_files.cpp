/*
 * db_files.cpp - temporary folders and direct SQLite reads for the
 * end-to-end tests.
 */
#include "db_files.h"

#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

namespace tarv_test {

// Gives tests a throwaway directory and direct SQL access to a SQLite file. Each SQL helper opens
// its own connection and closes it before returning, so calls share nothing but the file. Failures
// come back as text or an empty path: the caller has to check them.
temp_folder::temp_folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarv-XXXXXX").string();
    char *made = mkdtemp(&pattern[0]);
    path = made ? made : "";
}

// The delegated constructor has already made an ordinary temporary folder, which stays in use when
// /dev/shm is absent or mkdtemp fails there. Otherwise that first folder is removed before path is
// overwritten, since the destructor removes only what path names.
temp_folder::temp_folder(bool in_memory) : temp_folder() {
    std::string pattern = "/dev/shm/tarv-XXXXXX";
    if (!in_memory || !std::filesystem::is_directory("/dev/shm") || !mkdtemp(&pattern[0]))
        return;
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
    path = pattern;
}

temp_folder::~temp_folder() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
}

bool file_exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> db_rows(const std::string &path, const std::string &sql) {
    std::vector<std::string> rows;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        rows.push_back(std::string("<error: ") + sqlite3_errmsg(db) + ">");
        sqlite3_close(db);
        return rows;
    }
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt *st = nullptr;
    // With no tail pointer passed, only the first statement in sql is compiled and run.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        rows.push_back(std::string("<error: ") + sqlite3_errmsg(db) + ">");
        sqlite3_close(db);
        return rows;
    }
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(st); i++) {
            if (i) row += "|";
            const unsigned char *text = sqlite3_column_text(st, i);
            row += text ? reinterpret_cast<const char *>(text) : "<null>";
        }
        rows.push_back(row);
    }
    // Rows read before a failing step are kept, and the error follows them as the last row.
    if (rc != SQLITE_DONE) rows.push_back(std::string("<error: ") + sqlite3_errmsg(db) + ">");
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

std::string db_exec(const std::string &path, const std::string &sql) {
    sqlite3 *db = nullptr;
    std::string message;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        message = sqlite3_errmsg(db);
    } else {
        sqlite3_busy_timeout(db, 5000);
        char *error = nullptr;
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK)
            message = error ? error : "failed";
        // The message was copied into a string above; SQLite allocated the buffer, so SQLite must
        // free it. A null pointer is accepted.
        sqlite3_free(error);
    }
    sqlite3_close(db);
    return message;
}

}  // namespace tarv_test
