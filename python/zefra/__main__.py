"""python -m zefra: the command line (see zefra._cli)."""
import sys

from ._cli import main

sys.exit(main())
