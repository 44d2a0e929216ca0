# The demangler against c++filt on the names nm lists in host-compiled C++
# and in a program cross-compiled at test time (tools/demangle_corpus.py),
# a fixed sample of them; every name of the sample is also demangled cut at
# every byte. Exit 77 (skipped) when c++filt is missing.
add_test(NAME demangle.corpus
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/demangle_corpus.py test --build ${CMAKE_BINARY_DIR}
          --demangler $<TARGET_FILE:ksx-demangle> --sample 12000 --min 10000)
set_tests_properties(demangle.corpus PROPERTIES SKIP_RETURN_CODE 77)
