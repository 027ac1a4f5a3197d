# ansible/plugins/module_utils/private_file.py: a file replaced whole and
# privately, for the reports the modules write: a new temporary file beside
# it (mode 0600, never through a link or over a file already there),
# flushed to the disk, renamed over it; a reader sees the old or the new.
# Copyright (c) NUV upgrader maintainers; MIT licence (see the package).

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import os


def replace_file(path, text):
    """TEXT (a str, written as UTF-8 as it is) at PATH; raises OSError,
    leaving PATH as it was and no temporary file of its own behind."""
    folder, name = os.path.split(os.path.abspath(path))
    temporary = os.path.join(folder, '.' + name + '.part-%d' % os.getpid())
    descriptor = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o600)
    try:
        with os.fdopen(descriptor, 'w', encoding='utf-8', newline='') as out:
            out.write(text)
            out.flush()
            os.fsync(out.fileno())
        os.rename(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise
