# SPDX-License-Identifier: GPL-3.0-or-later
# tarsk_avx2_sources(<files>...): sources of the 256-bit forms, compiled for AVX2. Their
# kernels run only where platform::ActiveVectorForm names that form, and they live in namespaces
# named avx2: a test (cmake/check_vex.py) checks that no VEX-encoded instruction lies anywhere
# else, in the native libraries and in the DLL.
function(tarsk_avx2_sources)
  set_source_files_properties(${ARGN} DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    PROPERTIES COMPILE_OPTIONS "-mavx2")
endfunction()

# tarsk_scalar_sources(<files>...): sources of the scalar forms, the references the vector forms
# are held to: simd::Doubles is then a plain double (TARSK_SCALAR_FORM), and the compiler's
# vectorizers are off, so every value goes through its operations one at a time.
function(tarsk_scalar_sources)
  set_source_files_properties(${ARGN} DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    PROPERTIES COMPILE_OPTIONS "-fno-tree-vectorize;-fno-tree-slp-vectorize"
    COMPILE_DEFINITIONS TARSK_SCALAR_FORM)
endfunction()
