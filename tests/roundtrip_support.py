"""Reading back what dumps wrote: through virn_core.loads once it exists, skipping until then."""

import pytest

import virn_core


def loads_or_skip(text: str):
    try:
        return virn_core.loads(text)
    except NotImplementedError:
        pytest.skip("virn_core.loads is not available in this build")
