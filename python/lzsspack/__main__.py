"""python -m lzsspack [OPTION]... COMMAND INPUT OUTPUT: the lzsspack command
line itself, the tool's own code compiled into the extension, with its
bytes, messages, output rules and exit statuses."""

import signal
import sys

from ._lzsspack import main_then_exit

if __name__ == "__main__":
    # As the tool starts: Ctrl+C and a closed pipe end the run with their
    # default action (the tool removes its temporary file first), not with
    # Python's KeyboardInterrupt or an ignored SIGPIPE. A SIGINT the caller
    # ignores stays ignored.
    if signal.getsignal(signal.SIGINT) is signal.default_int_handler:
        signal.signal(signal.SIGINT, signal.SIG_DFL)
    if hasattr(signal, "SIGPIPE"):
        signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    # Ends the process itself, as the tool does: a signal that comes once
    # the output is in place must not turn the status into the signal's.
    sys.stdout.flush()
    sys.stderr.flush()
    main_then_exit(sys.argv)
