# The demangler against c++filt on the names nm lists in the host's C++
# libraries (libstdc++, GoogleTest, Google Benchmark, Qt 6) and in a program
# cross-compiled at test time (tools/demangle_corpus.py), a fixed sample of
# them; the project's own objects join the longer sweep (demangle_corpus.py
# test without --external-only); every name of the sample is also demangled cut at
# every byte. Exit 77 (skipped) when c++filt is missing.
add_test(NAME demangle.corpus
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/demangle_corpus.py test --build ${CMAKE_BINARY_DIR}
          --demangler $<TARGET_FILE:ksx-demangle> --sample 12000 --min 10000 --external-only)
set_tests_properties(demangle.corpus PROPERTIES SKIP_RETURN_CODE 77)

# The wildcard matcher against an independent matcher on 100,000 random
# pairs (tools/wildcard_check.py).
add_test(NAME wildcard.reference
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/wildcard_check.py --tool $<TARGET_FILE:ksx-demangle> --count 100000)
