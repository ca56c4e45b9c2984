# The note editor's and the search window's tests.
