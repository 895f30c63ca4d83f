/*
 * _rows.c - the row loop of tarvix.Session.rows in C: one call moves the
 * cursor (FETCH RELATIVE 1) and reads every value of the new row
 * (tarvgetfield) into a tuple, where the pure-Python path makes one ctypes
 * call for the FETCH and one for each value.
 *
 * It calls the two exports through the addresses of the library that
 * ctypes loaded (tarvix._library), so it shares the thread's session, its
 * callbacks and its cursors with everything else the module does; it
 * links against nothing but Python.  The values are decoded as the Python
 * path decodes them (the session's encoding, undecodable bytes as
 * surrogate escapes), NULL is None.
 *
 * The module is optional: the package's build backend compiles it when
 * the interpreter's headers are there, and Session falls back to ctypes
 * when it is missing.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <stdint.h>
#include <string.h>

/* The codes this loop acts on (tarvcalt.h, tarvclnt.h). */
#define ROWS_NOTFOUND 100
#define ROWS_TRUNCATED 101
#define ROWS_WARN_TRUNCATED 1001

typedef int32_t (*exec_fn)(const char *command);
typedef int32_t (*field_fn)(const char *cursor, int32_t column, int16_t *indicator,
                            char *buffer, int32_t length);

/* A reader of one open cursor's rows.  Invariant: buffer holds capacity
 * bytes (at least 2); last is the row read by the last call that met a
 * cut value, or NULL. */
typedef struct {
    PyObject_HEAD
    exec_fn exec;
    field_fn field;
    PyObject *fetch;    /* bytes: the FETCH command */
    PyObject *cursor;   /* bytes: the cursor's name */
    Py_ssize_t columns;
    PyObject *encoding; /* str */
    int utf8;           /* the encoding is UTF-8: the direct decoder */
    char *buffer;
    int32_t capacity;
    PyObject *last;
} Reader;

static void reader_dealloc(Reader *self) {
    Py_XDECREF(self->fetch);
    Py_XDECREF(self->cursor);
    Py_XDECREF(self->encoding);
    Py_XDECREF(self->last);
    PyMem_Free(self->buffer);
    Py_TYPE(self)->tp_free((PyObject *)self);
}

static int reader_init(Reader *self, PyObject *args, PyObject *kwds) {
    unsigned long long exec_address, field_address;
    PyObject *fetch, *cursor, *encoding;
    Py_ssize_t columns;
    static char *names[] = {"exec", "field", "fetch", "cursor", "columns", "encoding", NULL};
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "KKSSnU", names, &exec_address,
                                     &field_address, &fetch, &cursor, &columns, &encoding))
        return -1;
    if (exec_address == 0 || field_address == 0 || columns < 0) {
        PyErr_SetString(PyExc_ValueError, "the exports' addresses and the column count");
        return -1;
    }
    self->exec = (exec_fn)(uintptr_t)exec_address;
    self->field = (field_fn)(uintptr_t)field_address;
    Py_INCREF(fetch);
    Py_XSETREF(self->fetch, fetch);
    Py_INCREF(cursor);
    Py_XSETREF(self->cursor, cursor);
    Py_INCREF(encoding);
    Py_XSETREF(self->encoding, encoding);
    self->columns = columns;
    const char *name = PyUnicode_AsUTF8(encoding);
    if (name == NULL) return -1;
    self->utf8 = strcmp(name, "utf-8") == 0 || strcmp(name, "utf8") == 0 ||
                 strcmp(name, "UTF-8") == 0;
    if (self->buffer == NULL) {
        self->capacity = 256;
        self->buffer = PyMem_Malloc((size_t)self->capacity);
        if (self->buffer == NULL) {
            PyErr_NoMemory();
            return -1;
        }
    }
    return 0;
}

/* The value of column k into a new str (None for NULL); *cut set when the
 * library holds the value cut whatever the buffer.  NULL with an
 * exception, or with *code set to the export's negative result. */
static PyObject *read_value(Reader *self, int32_t k, int *cut, int32_t *code) {
    const char *cursor = PyBytes_AS_STRING(self->cursor);
    for (;;) {
        int16_t indicator = 0;
        int32_t rc = self->field(cursor, k, &indicator, self->buffer, self->capacity);
        if (rc < 0) {
            *code = rc;
            return NULL;
        }
        if (rc == ROWS_TRUNCATED) {
            int32_t full = indicator;
            if (full >= 0 && (int64_t)full + 2 > self->capacity) {
                int64_t want = (int64_t)self->capacity * 2;
                if (want < (int64_t)full + 2) want = (int64_t)full + 2;
                if (want > INT32_MAX) want = INT32_MAX;
                char *grown = PyMem_Realloc(self->buffer, (size_t)want);
                if (grown == NULL) return PyErr_NoMemory();
                self->buffer = grown;
                self->capacity = (int32_t)want;
                continue;
            }
            *cut = 1;
        } else if (indicator < 0) {
            Py_RETURN_NONE;
        }
        size_t length = strnlen(self->buffer, (size_t)self->capacity);
        if (self->utf8)
            return PyUnicode_DecodeUTF8(self->buffer, (Py_ssize_t)length, "surrogateescape");
        return PyUnicode_Decode(self->buffer, (Py_ssize_t)length,
                                PyUnicode_AsUTF8(self->encoding), "surrogateescape");
    }
}

/* read() -> the next row as a tuple; else an int: 100 after the last row,
 * a negative result of the library, or 101/1001 when a value of the row
 * is cut (the row is then cut_row()). */
static PyObject *reader_read(Reader *self, PyObject *unused) {
    (void)unused;
    int32_t rc;
    const char *fetch = PyBytes_AS_STRING(self->fetch);
    Py_BEGIN_ALLOW_THREADS
    rc = self->exec(fetch);
    Py_END_ALLOW_THREADS
    if (rc == ROWS_NOTFOUND || rc < 0) return PyLong_FromLong(rc);
    int cut = rc == ROWS_TRUNCATED || rc == ROWS_WARN_TRUNCATED;
    PyObject *row = PyTuple_New(self->columns);
    if (row == NULL) return NULL;
    for (Py_ssize_t k = 0; k < self->columns; k++) {
        int32_t code = 0;
        PyObject *value = read_value(self, (int32_t)k, &cut, &code);
        if (value == NULL) {
            Py_DECREF(row);
            if (code < 0) return PyLong_FromLong(code);
            return NULL;
        }
        PyTuple_SET_ITEM(row, k, value);
    }
    if (cut) {
        Py_XSETREF(self->last, row);
        return PyLong_FromLong(rc == ROWS_WARN_TRUNCATED ? ROWS_WARN_TRUNCATED : ROWS_TRUNCATED);
    }
    return row;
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
        PyObject *got = reader_read(self, NULL);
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
    PyObject *out = Py_BuildValue("(Nl)", rows, code);
    return out;
}

static PyObject *reader_cut_row(Reader *self, PyObject *unused) {
    (void)unused;
    if (self->last == NULL) Py_RETURN_NONE;
    PyObject *row = self->last;
    self->last = NULL;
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
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "tarvix._rows.Reader",
    .tp_basicsize = sizeof(Reader),
    .tp_dealloc = (destructor)reader_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "Reader(exec, field, fetch, cursor, columns, encoding): an open cursor's rows.",
    .tp_methods = reader_methods,
    .tp_init = (initproc)reader_init,
    .tp_new = PyType_GenericNew,
};

static struct PyModuleDef rows_module = {
    PyModuleDef_HEAD_INIT,
    .m_name = "_rows",
    .m_doc = "The row loop of tarvix in C.",
    .m_size = -1,
};

PyMODINIT_FUNC PyInit__rows(void) {
    if (PyType_Ready(&ReaderType) < 0) return NULL;
    PyObject *module = PyModule_Create(&rows_module);
    if (module == NULL) return NULL;
    Py_INCREF(&ReaderType);
    if (PyModule_AddObject(module, "Reader", (PyObject *)&ReaderType) < 0) {
        Py_DECREF(&ReaderType);
        Py_DECREF(module);
        return NULL;
    }
    return module;
}
