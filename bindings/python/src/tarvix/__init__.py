"""tarvix: Python hosts of the Tarvix command interface (libtarvcalt).

    import tarvix

    with tarvix.Session() as s:
        s.variables["db"] = "sqlite:/tmp/app.db"
        s.execute("START USING DATABASE :db USER app IDENTIFIED BY app")
        ...

Session keeps the host variables in a mapping and runs commands on the
calling thread's library session; codes holds the result codes; dbapi is
the database API.  The interface is the one built into the package's
module in C, when it was built with it, else libtarvcalt loaded by its
soname, or from TARVCALT_LIBRARY.
"""

from ._library import LibraryNotFound, load
from .codes import *  # noqa: F401,F403  (the HLI_ codes)
from .codes import code_name
from .session import CallbackError, CutValue, Rows, Session, TarvixError, quote

__version__ = "0.1.0"

__all__ = ["Session", "Rows", "TarvixError", "CallbackError", "CutValue", "LibraryNotFound",
           "load", "quote", "code_name"]
