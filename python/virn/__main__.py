import sys

from virn.cli import main

sys.exit(main())
