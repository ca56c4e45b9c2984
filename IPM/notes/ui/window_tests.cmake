# The notes window's tests.
