"""Writing result files in one step: a reader never sees a partial file, and
a failed write leaves the old file (or none) in place."""
import errno
import os
import stat


def check_output_path(path):
    """Raises the OSError that writing `path` would end in, as far as can be
    told before the work: its directory is missing, is not a directory or is
    not writable, or `path` is a directory."""
    directory = os.path.dirname(path) or "."

    def refused(code):
        return OSError(code, os.strerror(code), path)

    if os.path.isdir(path):
        raise refused(errno.EISDIR)
    try:
        info = os.stat(directory)
    except OSError as e:
        raise refused(e.errno) from None
    if not stat.S_ISDIR(info.st_mode):
        raise refused(errno.ENOTDIR)
    if not os.access(directory, os.W_OK | os.X_OK):
        raise refused(errno.EACCES)


def write_atomically(path, text):
    directory = os.path.dirname(os.path.abspath(path))
    temporary = os.path.join(directory, ".%s.%d.tmp" % (os.path.basename(path), os.getpid()))
    try:
        with open(temporary, "w", encoding="utf-8", errors="surrogateescape", newline="") as f:
            f.write(text)
            f.flush()
            os.fsync(f.fileno())
        os.replace(temporary, path)
    except BaseException:
        if os.path.exists(temporary):
            os.remove(temporary)
        raise
