/*
 * rows.cpp - reading an open cursor row by row.
 */
#include "rows.h"

#include "shell.h"
#include "tarvcalt.h"

int32_t tsh_rows_field(const std::string &cursor, int32_t k, bool name, std::vector<char> *buf,
                       tsh_field *out) {
    // The buffer is kept between calls and never shrinks, so one long value spares later ones the
    // retry.
    if (buf->size() < TSH_FIELD_BUFFER) buf->assign(TSH_FIELD_BUFFER, '\0');
    for (;;) {
        int16_t ind = 0;
        int32_t rc = name ? tarvgetcolumnname(cursor.c_str(), k, &ind, buf->data(),
                                              (int32_t)buf->size())
                          : tarvgetfield(cursor.c_str(), k, &ind, buf->data(),
                                         (int32_t)buf->size());
        // Two kinds of truncation are told apart. A length of 5000 against 4096 bytes means this
        // buffer was too small: it grows to 5002 and the call is repeated. If the value is still
        // truncated when 5002 bytes are there, the library itself holds it cut, and the loop ends.
        if (rc == HLI_TRUNCATED && ind >= 0 && (size_t)ind + 2 > buf->size()) {
            /* A text of L characters is whole only in more than L + 1 bytes. */
            buf->assign((size_t)ind + 2, '\0');
            continue;
        }
        if (rc != HLI_OK && rc != HLI_TRUNCATED) return rc;
        out->text = buf->data();
        // A name is never NULL, and a truncated value is not either, whatever its indicator says.
        out->is_null = !name && rc == HLI_OK && ind < 0;
        return rc;
    }
}

int32_t tsh_rows_open(tsh_shell *, tsh_rows *r, const std::string &cursor) {
    r->cursor = cursor;
    r->names.clear();
    r->cut = false;
    // The number of columns is not asked for; k counts up until the library reports that there is
    // no such column.
    for (int32_t k = 0;; k++) {
        tsh_field f;
        int32_t rc = tsh_rows_field(cursor, k, true, &r->buf, &f);
        if (rc == HLI_NO_SUCH_COLUMN) break;
        if (rc != HLI_OK) return rc;
        r->names.push_back(f.text);
    }
    return HLI_OK;
}

int32_t tsh_rows_next(tsh_shell *shell, tsh_rows *r, std::vector<tsh_field> *row) {
    int32_t rc = tsh_exec_internal(shell, "FETCH :" TSH_CURSOR_VAR, r->cursor);
    // The end of the rows and a failed FETCH return before *row is touched.
    if (rc == HLI_NOTFOUND || rc < 0) return rc;
    /* A positive warning of the FETCH: a value came back cut. */
    r->cut = rc != HLI_OK;
    // Taken at once, before the field reads below can replace the library's last message.
    if (r->cut) r->cut_text = tsh_last_error_text();
    row->resize(r->names.size());
    for (size_t k = 0; k < r->names.size(); k++) {
        int32_t f = tsh_rows_field(r->cursor, (int32_t)k, false, &r->buf, &(*row)[k]);
        if (f == HLI_TRUNCATED) {
            // The first explanation is kept: a later cut column does not overwrite the FETCH's
            // text or that of an earlier column.
            if (!r->cut) r->cut_text = "column " + r->names[k] + ": " + tsh_last_error_text();
            r->cut = true;
        } else if (f != HLI_OK) {
            return f;
        }
    }
    return HLI_OK;
}
