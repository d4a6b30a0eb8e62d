# CMake 3.25 knows no WASI system: a WebAssembly program is one self-contained module.
set(CMAKE_EXECUTABLE_SUFFIX .wasm)
set_property(GLOBAL PROPERTY TARGET_SUPPORTS_SHARED_LIBS FALSE)
