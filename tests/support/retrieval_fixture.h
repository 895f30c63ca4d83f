/*
 * retrieval_fixture.h - what the cursor and retrieval tests share beyond
 * connected_db.h (a SQLite file with a connection c1 and a fake host):
 * helpers to prepare, declare and open a cursor in one step and to look
 * at its record, and guarded buffers that catch any write past the size
 * handed to an export.
 *
 *     struct my_tests : tarv_test::retrieval_db {};
 *     TEST_F(my_tests, X) {
 *         load("create table t(a, b); insert into t values (1, 'x');");
 *         ASSERT_EQ(HLI_OK, open("k1", "select a, b from t"));
 *         tarv_test::guarded_buffer buf(10);
 *         tarvgetfield("k1", 0, &ind, buf.data(), buf.size());
 *         EXPECT_TRUE(buf.intact());
 *     }
 *
 * Header only; include it in one test file per executable.
 */
#ifndef TARV_TEST_RETRIEVAL_FIXTURE_H
#define TARV_TEST_RETRIEVAL_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "connect/hli_connection.h"
#include "connected_db.h"
#include "cursor/hli_registry.h"

namespace tarv_test {

/* A buffer of `size` bytes with guard bytes on both sides, every byte
 * filled with a pattern first. */
struct guarded_buffer {
    static constexpr size_t guard = 32;
    static constexpr char fill = '\x7f';
    std::vector<char> bytes;
    size_t length;

    explicit guarded_buffer(size_t size) : bytes(size + 2 * guard, fill), length(size) {}
    char *data() { return bytes.data() + guard; }
    int32_t size() const { return (int32_t)length; }
    /* 1 when no guard byte was touched. */
    bool intact() const {
        for (size_t i = 0; i < guard; i++)
            if (bytes[i] != fill || bytes[guard + length + i] != fill) return false;
        return true;
    }
    /* 1 when not even the buffer itself was written. */
    bool untouched() const {
        for (char c : bytes)
            if (c != fill) return false;
        return true;
    }
    /* The text up to its NUL, which must lie inside the buffer. */
    std::string text() const {
        const char *p = bytes.data() + guard;
        const void *nul = memchr(p, '\0', length);
        EXPECT_NE(nullptr, nul) << "no NUL inside the buffer";
        return nul ? std::string(p, (const char *)nul - p) : std::string();
    }
    /* The byte at i (0 .. size-1). */
    char at(size_t i) const { return bytes[guard + i]; }
};

/* The cursor record of that name on the current connection, or NULL. */
inline hli_cursor *cursor_record(const std::string &name) {
    return hli_find_cursor(own_session(), name.c_str());
}

struct retrieval_db : connected_db {
    /* PREPARE s_<cursor> FROM sql, DECLARE, OPEN: the first non-zero
     * result, or the OPEN's. */
    int32_t open(const std::string &cursor, const std::string &sql) {
        std::string statement = "s_" + cursor;
        int32_t r = exec("PREPARE " + statement + " FROM " + sql);
        if (r != HLI_OK) return r;
        r = exec("DECLARE " + cursor + " CURSOR FOR " + statement);
        if (r != HLI_OK) return r;
        return exec("OPEN " + cursor);
    }
    /* CLOSE cursor (whatever it answers: it may be closed already), then
     * open() it on sql again: a fresh start for each run of a sweep. */
    int32_t reopen(const std::string &cursor, const std::string &sql) {
        exec("CLOSE " + cursor);
        return open(cursor, sql);
    }
    /* Column 0 of the row the next FETCH cursor INTO :a delivers ("<rc>"
     * when the FETCH answers anything but HLI_OK); the host's recorded
     * calls are cleared first. */
    std::string next_a(const std::string &cursor) {
        host.clear_calls();
        int32_t r = exec("FETCH " + cursor + " INTO :a");
        if (r != HLI_OK) return "<" + std::to_string(r) + ">";
        return host.value_of("a");
    }
    /* The value of a column of the cursor's current row ("<rc>" when the
     * read answers anything but HLI_OK). */
    std::string field(const std::string &cursor, int32_t column) {
        char buf[512];
        int16_t ind = 0;
        int32_t r = tarvgetfield(cursor.c_str(), column, &ind, buf, sizeof buf);
        if (r != HLI_OK) return "<" + std::to_string(r) + ">";
        return buf;
    }
};

}  // namespace tarv_test

#endif
