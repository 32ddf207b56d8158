# reference.sh -- the reference input and the dagoma0.g it gives, in one
# place for every test, benchmark and CI script: the shell scripts source
# it, the Python ones read its lines, and tests/CMakeLists.txt hands the
# values to the C++ tests (QUOMBAX_REFERENCE_*). Lines of NAME=value only.
REFERENCE_INPUT="10 210 200"
REFERENCE_LINES=6296730
REFERENCE_BYTES=110767244
REFERENCE_SHA256=7dbde1216c652c13a1e3606570c7c1138d485ec113f5ac5948fbe61f2a74a5e0
