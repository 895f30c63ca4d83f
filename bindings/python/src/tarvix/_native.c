/*
 * _native.c - the interface built into the package, and its row loop.
 *
 * The module is linked with the interface's static library (as the shell
 * is) over the client library libtarvclnt.so.0, and reaches what the eight
 * exports do not give through the embedding header: the type each column
 * was described with, the rows an EXECUTE changed, and the current row's
 * values read in place.  The package then runs every command through this
 * copy of the interface (exports() hands its eight exports to ctypes), so
 * that the sessions, callbacks and cursors of Session and of the row loop
 * are one.
 *
 * Reader: one call moves the cursor (hli_embed_fetch_next: what FETCH
 * does, without a command text to build and scan) and reads every value
 * of the new row from the cursor's descriptor into a tuple.  Values
 * are decoded as the Python side decodes them (the session's encoding,
 * undecodable bytes as surrogate escapes), NULL is None; with the column
 * types given, a value of an integer column becomes an int (or a float,
 * for a real too large for an integer type) and one of a real column a
 * float when its text reads exactly as one (anything else stays the str
 * it was: SQLite keeps any value in any column).  A reader
 * is also an iterator: a code that is no row goes to its `settle` callable,
 * which answers the row to hand out or raises.
 *
 * The module is optional: the package's build backend compiles it when
 * the interpreter's headers and a build of the library are there, and the
 * package falls back to libtarvcalt.so.0 through ctypes when it is
 * missing.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <stdint.h>
#include <string.h>

#include "include/tarvcalt.h"
#include "api/hli_embed.h"
#include "client/tarvclnt.h" /* the CLI_SQLTYPE_ codes of a column, CLI_WARN_TRUNCATED */

/* A reader of one open cursor's rows.  Invariants: types holds columns
 * entries when convert is set; last is the row read by the last call
 * that met a cut value, or NULL. */
typedef struct {
    PyObject_HEAD
    PyObject *cursor;   /* bytes: the cursor's name */
    Py_ssize_t columns;
    PyObject *encoding; /* str */
    int utf8;           /* the encoding is UTF-8: the direct decoder */
    int convert;        /* integers and reals by the column types */
    int16_t *types;
    PyObject *settle;   /* callable(code) for iteration, or None */
    PyObject *last;
} Reader;

/* A reader's settle is as a rule a method of the object that holds the
 * reader: the collector sees that cycle through these two. */
static int reader_traverse(Reader *self, visitproc visit, void *arg) {
    Py_VISIT(self->settle);
    Py_VISIT(self->last);
    return 0;
}

static int reader_clear(Reader *self) {
    Py_CLEAR(self->settle);
    Py_CLEAR(self->last);
    return 0;
}

static void reader_dealloc(Reader *self) {
    PyObject_GC_UnTrack(self);
    Py_XDECREF(self->cursor);
    Py_XDECREF(self->encoding);
    Py_XDECREF(self->settle);
    Py_XDECREF(self->last);
    PyMem_Free(self->types);
    Py_TYPE(self)->tp_free((PyObject *)self);
}

static int reader_init(Reader *self, PyObject *args, PyObject *kwds) {
    PyObject *cursor, *encoding, *types = Py_None, *settle = Py_None;
    Py_ssize_t columns;
    static char *names[] = {"cursor", "columns", "encoding", "types", "settle", NULL};
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "SnU|OO", names, &cursor, &columns, &encoding,
                                     &types, &settle))
        return -1;
    if (columns < 0 || columns > INT16_MAX) {
        PyErr_SetString(PyExc_ValueError, "the column count");
        return -1;
    }
    Py_INCREF(cursor);
    Py_XSETREF(self->cursor, cursor);
    Py_INCREF(encoding);
    Py_XSETREF(self->encoding, encoding);
    Py_INCREF(settle);
    Py_XSETREF(self->settle, settle);
    self->columns = columns;
    const char *name = PyUnicode_AsUTF8(encoding);
    if (name == NULL) return -1;
    self->utf8 = strcmp(name, "utf-8") == 0 || strcmp(name, "utf8") == 0 ||
                 strcmp(name, "UTF-8") == 0;
    PyMem_Free(self->types);
    self->types = NULL;
    self->convert = 0;
    if (types != Py_None) {
        PyObject *seq = PySequence_Fast(types, "types is a sequence of type codes");
        if (seq == NULL) return -1;
        if (PySequence_Fast_GET_SIZE(seq) != columns) {
            Py_DECREF(seq);
            PyErr_SetString(PyExc_ValueError, "one type code a column");
            return -1;
        }
        self->types = PyMem_Malloc(sizeof(int16_t) * (size_t)(columns ? columns : 1));
        if (self->types == NULL) {
            Py_DECREF(seq);
            PyErr_NoMemory();
            return -1;
        }
        for (Py_ssize_t k = 0; k < columns; k++) {
            long code = PyLong_AsLong(PySequence_Fast_GET_ITEM(seq, k));
            if (code == -1 && PyErr_Occurred()) {
                Py_DECREF(seq);
                return -1;
            }
            self->types[k] = (int16_t)code;
        }
        Py_DECREF(seq);
        self->convert = 1;
    }
    return 0;
}

static PyObject *decode(Reader *self, const char *text, Py_ssize_t length) {
    if (self->utf8) return PyUnicode_DecodeUTF8(text, length, "surrogateescape");
    return PyUnicode_Decode(text, length, PyUnicode_AsUTF8(self->encoding), "surrogateescape");
}

/* An int of the text when it is exactly an optional sign and digits, else
 * NULL without an exception. */
static PyObject *as_int(const char *text, Py_ssize_t length) {
    Py_ssize_t i = (length > 0 && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    if (i == length || length > 4000) return NULL;
    for (Py_ssize_t k = i; k < length; k++)
        if (text[k] < '0' || text[k] > '9') return NULL;
    if (length - i <= 18) {
        long long v = 0;
        for (Py_ssize_t k = i; k < length; k++) v = v * 10 + (text[k] - '0');
        return PyLong_FromLongLong(text[0] == '-' ? -v : v);
    }
    char digits[4001];
    memcpy(digits, text, (size_t)length);
    digits[length] = '\0';
    PyObject *v = PyLong_FromString(digits, NULL, 10);
    if (v == NULL) PyErr_Clear();
    return v;
}

/* A float of the text when all of it reads as one, else NULL without an
 * exception. */
static PyObject *as_float(const char *text, Py_ssize_t length) {
    if (length == 0 || length > 400) return NULL;
    char c = text[0];
    /* No blanks, no underscores: only what a database writes. */
    if (!((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'I' ||
          c == 'i' || c == 'N' || c == 'n'))
        return NULL;
    char number[401];
    memcpy(number, text, (size_t)length);
    number[length] = '\0';
    for (Py_ssize_t k = 0; k < length; k++)
        if (number[k] == '_' || number[k] == ' ') return NULL;
    char *end = NULL;
    double v = PyOS_string_to_double(number, &end, NULL);
    if (PyErr_Occurred()) {
        PyErr_Clear();
        return NULL;
    }
    if (end != number + length) return NULL;
    return PyFloat_FromDouble(v);
}

/* Powers of ten that a double holds exactly. */
static const double exact_tens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                    1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                    1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

/* A number written plainly in at most `room` characters up to a NUL, as
 * a database writes one: [-]digits, or with `real` [-]digits.digits too,
 * of at most 15 digits.  *out is the int or float; 0 when the text is
 * anything else (longer, an exponent, a blank), which the general
 * readers then take.  A real is m / 10^k with m below 2^53 and k at most
 * 22, both exact in a double, so the one division rounds it correctly. */
static int plain_number(const char *text, int32_t room, int real, PyObject **out) {
    int32_t i = 0;
    int negative = 0;
    if (i < room && text[i] == '-') {
        negative = 1;
        i++;
    }
    long long m = 0;
    int digits = 0, fraction = -1;
    for (; i < room && text[i] != '\0'; i++) {
        char c = text[i];
        if (c >= '0' && c <= '9') {
            if (++digits > 15) return 0;
            m = m * 10 + (c - '0');
            if (fraction >= 0) fraction++;
        } else if (c == '.' && real && fraction < 0) {
            fraction = 0;
        } else {
            return 0;
        }
    }
    if (digits == 0 || fraction == 0) return 0;
    if (fraction < 0) {
        *out = real ? PyFloat_FromDouble(negative ? -(double)m : (double)m)
                    : PyLong_FromLongLong(negative ? -m : m);
        return 1;
    }
    double v = (double)m / exact_tens[fraction];
    *out = PyFloat_FromDouble(negative ? -v : v);
    return 1;
}

/* The value of entry v as a new object: None for NULL, else by the
 * column's type; *cut set for a value FETCH cut (its indicator positive). */
static PyObject *value_of(Reader *self, Py_ssize_t k, const SQLVAR *v, int *cut) {
    int16_t indicator = v->sqlind ? *v->sqlind : 0;
    if (indicator < 0) Py_RETURN_NONE;
    if (indicator > 0) *cut = 1;
    int16_t type = self->convert ? self->types[k] : 0;
    if (indicator == 0 && v->sqldata != NULL &&
        (type == CLI_SQLTYPE_INTEGER || type == CLI_SQLTYPE_REAL)) {
        PyObject *number = NULL;
        if (plain_number(v->sqldata, v->sqllen, type == CLI_SQLTYPE_REAL, &number))
            return number;
    }
    Py_ssize_t length = 0;
    const char *text = "";
    if (v->sqldata != NULL && v->sqllen > 0) {
        text = v->sqldata;
        length = (Py_ssize_t)strnlen(text, (size_t)v->sqllen);
    }
    if (self->convert && indicator == 0) {
        PyObject *number = NULL;
        /* An integer column may hold a real that no integer type holds
         * (SQLite keeps one that is too large as a real). */
        if (self->types[k] == CLI_SQLTYPE_INTEGER) {
            number = as_int(text, length);
            if (number == NULL) number = as_float(text, length);
        } else if (self->types[k] == CLI_SQLTYPE_REAL) {
            number = as_float(text, length);
        }
        if (number != NULL) return number;
    }
    return decode(self, text, length);
}

/* The next row as a tuple; else a new int: 100 after the last row, a
 * negative result of the library, or 101/1001 when a value of the row is
 * cut (the row is then cut_row()). */
static PyObject *read_row(Reader *self) {
    int32_t rc;
    const char *cursor = PyBytes_AS_STRING(self->cursor);
    const SQLDA *d = NULL;
    Py_BEGIN_ALLOW_THREADS
    rc = hli_embed_fetch_next(cursor, &d);
    Py_END_ALLOW_THREADS
    if (rc == HLI_NOTFOUND || rc < 0) return PyLong_FromLong(rc);
    if (d == NULL) return PyLong_FromLong(HLI_NO_CURSOR);
    int32_t n = d->sqld < d->sqln ? d->sqld : d->sqln;
    if (n < self->columns) return PyLong_FromLong(HLI_NO_SUCH_COLUMN);
    int cut = rc == HLI_TRUNCATED || rc == CLI_WARN_TRUNCATED;
    PyObject *row = PyTuple_New(self->columns);
    if (row == NULL) return NULL;
    for (Py_ssize_t k = 0; k < self->columns; k++) {
        PyObject *value = value_of(self, k, &d->sqlvar[k], &cut);
        if (value == NULL) {
            Py_DECREF(row);
            return NULL;
        }
        PyTuple_SET_ITEM(row, k, value);
    }
    if (cut) {
        Py_XSETREF(self->last, row);
        return PyLong_FromLong(rc == CLI_WARN_TRUNCATED ? CLI_WARN_TRUNCATED : HLI_TRUNCATED);
    }
    return row;
}

static PyObject *reader_read(Reader *self, PyObject *unused) {
    (void)unused;
    return read_row(self);
}

/* read_many(n) -> (rows, code): up to n rows, in a list; code 0 when n
 * were read, else what ended the list as read() answers it (the rows
 * before it are in the list; a cut row is then cut_row()). */
static PyObject *reader_read_many(Reader *self, PyObject *arg) {
    Py_ssize_t n = PyLong_AsSsize_t(arg);
    if (n == -1 && PyErr_Occurred()) return NULL;
    if (n < 0) {
        PyErr_SetString(PyExc_ValueError, "read_many() takes a count of at least 0");
        return NULL;
    }
    PyObject *rows = PyList_New(0);
    if (rows == NULL) return NULL;
    long code = 0;
    for (Py_ssize_t k = 0; k < n; k++) {
        PyObject *got = read_row(self);
        if (got == NULL) {
            Py_DECREF(rows);
            return NULL;
        }
        if (!PyTuple_CheckExact(got)) {
            code = PyLong_AsLong(got);
            Py_DECREF(got);
            break;
        }
        int failed = PyList_Append(rows, got);
        Py_DECREF(got);
        if (failed) {
            Py_DECREF(rows);
            return NULL;
        }
    }
    return Py_BuildValue("(Nl)", rows, code);
}

static PyObject *reader_cut_row(Reader *self, PyObject *unused) {
    (void)unused;
    if (self->last == NULL) Py_RETURN_NONE;
    PyObject *row = self->last;
    self->last = NULL;
    return row;
}

static PyObject *reader_iter(PyObject *self) {
    Py_INCREF(self);
    return self;
}

/* Iteration: a row as it is; any code through settle(code), which
 * returns the row to hand out or raises (StopIteration at the end). */
static PyObject *reader_next(Reader *self) {
    PyObject *got = read_row(self);
    if (got == NULL || PyTuple_CheckExact(got)) return got;
    if (self->settle == NULL || self->settle == Py_None) {
        Py_DECREF(got);
        PyErr_SetString(PyExc_TypeError, "this reader has no settle() to iterate with");
        return NULL;
    }
    PyObject *row = PyObject_CallOneArg(self->settle, got);
    Py_DECREF(got);
    return row;
}

static PyMethodDef reader_methods[] = {
    {"read", (PyCFunction)reader_read, METH_NOARGS,
     "FETCH the next row and read it whole: a tuple, else the result code."},
    {"read_many", (PyCFunction)reader_read_many, METH_O,
     "read_many(n) -> (rows, code): up to n rows; code 0, or what ended them."},
    {"cut_row", (PyCFunction)reader_cut_row, METH_NOARGS,
     "The row of the last read() that met a cut value (once), or None."},
    {NULL, NULL, 0, NULL}};

static PyTypeObject ReaderType = {
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "tarvix._native.Reader",
    .tp_basicsize = sizeof(Reader),
    .tp_dealloc = (destructor)reader_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
    .tp_traverse = (traverseproc)reader_traverse,
    .tp_clear = (inquiry)reader_clear,
    .tp_doc = "Reader(cursor, columns, encoding, types=None, settle=None): an open "
              "cursor's rows.",
    .tp_iter = reader_iter,
    .tp_iternext = (iternextfunc)reader_next,
    .tp_methods = reader_methods,
    .tp_init = (initproc)reader_init,
    .tp_new = PyType_GenericNew,
};

/* exports() -> {name: address} of the eight exports of the built-in
 * interface, for ctypes. */
static PyObject *native_exports(PyObject *module, PyObject *unused) {
    (void)module;
    (void)unused;
    struct {
        const char *name;
        void *address;
    } table[] = {
        {"tarvexec", (void *)tarvexec},
        {"tarvdbs", (void *)tarvdbs},
        {"tarvgetfield", (void *)tarvgetfield},
        {"tarvgetcolumnname", (void *)tarvgetcolumnname},
        {"tarvquerytomem", (void *)tarvquerytomem},
        {"tarvquerytomemdelim", (void *)tarvquerytomemdelim},
        {"tarvlasterror", (void *)tarvlasterror},
        {"tarvregisterfuncs", (void *)tarvregisterfuncs},
    };
    PyObject *out = PyDict_New();
    if (out == NULL) return NULL;
    for (size_t k = 0; k < sizeof table / sizeof table[0]; k++) {
        PyObject *address = PyLong_FromVoidPtr(table[k].address);
        if (address == NULL || PyDict_SetItemString(out, table[k].name, address) < 0) {
            Py_XDECREF(address);
            Py_DECREF(out);
            return NULL;
        }
        Py_DECREF(address);
    }
    return out;
}

/* rows_changed() -> the rows the thread's last EXECUTE changed. */
static PyObject *native_rows_changed(PyObject *module, PyObject *unused) {
    (void)module;
    (void)unused;
    return PyLong_FromLong(hli_embed_rows_changed());
}

/* column_types(cursor) -> a tuple of the type codes the open cursor's
 * columns were described with, or the int the hook answered (negative). */
static PyObject *native_column_types(PyObject *module, PyObject *arg) {
    (void)module;
    if (!PyBytes_Check(arg)) {
        PyErr_SetString(PyExc_TypeError, "column_types() takes the cursor's name as bytes");
        return NULL;
    }
    const char *cursor = PyBytes_AS_STRING(arg);
    int32_t n = hli_embed_column_types(cursor, NULL, 0);
    if (n < 0) return PyLong_FromLong(n);
    int16_t *types = PyMem_Malloc(sizeof(int16_t) * (size_t)(n ? n : 1));
    if (types == NULL) return PyErr_NoMemory();
    int32_t got = hli_embed_column_types(cursor, types, n);
    PyObject *out = got < 0 ? PyLong_FromLong(got) : PyTuple_New(got < n ? got : n);
    for (int32_t k = 0; out != NULL && got >= 0 && k < got && k < n; k++) {
        PyObject *code = PyLong_FromLong(types[k]);
        if (code == NULL) {
            Py_CLEAR(out);
            break;
        }
        PyTuple_SET_ITEM(out, k, code);
    }
    PyMem_Free(types);
    return out;
}

static PyMethodDef native_methods[] = {
    {"exports", native_exports, METH_NOARGS, "The eight exports' addresses, by name."},
    {"rows_changed", native_rows_changed, METH_NOARGS,
     "The rows the calling thread's last EXECUTE changed."},
    {"column_types", native_column_types, METH_O,
     "column_types(cursor) -> the columns' described type codes, or a negative code."},
    {NULL, NULL, 0, NULL}};

static struct PyModuleDef native_module = {
    PyModuleDef_HEAD_INIT,
    .m_name = "_native",
    .m_doc = "The interface built into tarvix, and its row loop.",
    .m_size = -1,
    .m_methods = native_methods,
};

PyMODINIT_FUNC PyInit__native(void) {
    if (PyType_Ready(&ReaderType) < 0) return NULL;
    PyObject *module = PyModule_Create(&native_module);
    if (module == NULL) return NULL;
    Py_INCREF(&ReaderType);
    if (PyModule_AddObject(module, "Reader", (PyObject *)&ReaderType) < 0 ||
        PyModule_AddIntConstant(module, "TEXT", CLI_SQLTYPE_TEXT) < 0 ||
        PyModule_AddIntConstant(module, "INTEGER", CLI_SQLTYPE_INTEGER) < 0 ||
        PyModule_AddIntConstant(module, "REAL", CLI_SQLTYPE_REAL) < 0 ||
        PyModule_AddIntConstant(module, "NUMERIC", CLI_SQLTYPE_NUMERIC) < 0 ||
        PyModule_AddIntConstant(module, "BLOB", CLI_SQLTYPE_BLOB) < 0 ||
        PyModule_AddIntConstant(module, "UNDECLARED", CLI_SQLTYPE_UNDECLARED) < 0) {
        Py_DECREF(module);
        return NULL;
    }
    return module;
}
