# Signs the release's SHA256SUMS with an OpenPGP key of the user's, through gpg: a detached,
# ASCII-armoured signature beside it, SHA256SUMS.asc. A Debian system verifies it with gpgv,
# which apt itself uses and every installation has; only the public key need be fetched.
#
#   cmake -DSUMS=<SHA256SUMS> -DKEY=<key id or fingerprint> [-DGPG=gpg] -P release/sign.cmake
#   cmake -DSELF_TEST=DIR [-DGPG=gpg] [-DGPGV=gpgv] -P release/sign.cmake
#       makes a key of its own in DIR, beside another that is the keyring's default, signs a
#       small SHA256SUMS with it as above, and fails unless gpgv, given that key alone, accepts
#       the signature, refuses it once a byte of the file changes, and refuses the file signed
#       by the other key
#
# The key stays in the user's keyring: nothing here holds or shows a secret.

cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/matrix.cmake)
if(NOT GPG)
  set(GPG gpg)
endif()

# Sets <fault> to why gpg could not sign, or to nothing.
function(sign sums key fault)
  file(REMOVE ${sums}.asc)
  execute_process(COMMAND ${GPG} --batch --yes --local-user ${key} --armor --detach-sign --output ${sums}.asc ${sums}
                  RESULT_VARIABLE status ERROR_VARIABLE why)
  set(${fault} "" PARENT_SCOPE)
  if(NOT status EQUAL 0)
    set(${fault} "gpg could not sign ${sums} with the key ${key}:\n${why}" PARENT_SCOPE)
  endif()
endfunction()

if(NOT SELF_TEST)
  sign(${SUMS} ${KEY} fault)
  if(fault)
    message(FATAL_ERROR "${fault}")
  endif()
  message("${SUMS}.asc")
  return()
endif()

if(NOT GPGV)
  set(GPGV gpgv)
endif()
file(REMOVE_RECURSE ${SELF_TEST})
file(MAKE_DIRECTORY ${SELF_TEST})
# gpg-agent keeps its sockets in the home, where the build tree's path may be too long for
# one: the home is a directory of this run's where a socket fits.
pointer_sizes_own_tmp(pointer-sizes-gnupg home)
set(ENV{GNUPGHOME} ${home})
function(leave why)
  execute_process(COMMAND gpgconf --kill all)
  file(REMOVE_RECURSE ${home} ${SELF_TEST})
  message(FATAL_ERROR "${why}")
endfunction()
# The first key made is the keyring's default, so a signature that did not name its key
# would be this one's.
foreach(user IN ITEMS "another key <another@invalid>" "pointer-sizes test <test@invalid>")
  execute_process(COMMAND ${GPG} --batch --passphrase "" --quick-generate-key "${user}" ed25519 sign never
                  RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE why)
  if(NOT status EQUAL 0)
    leave("gpg could not make a key for the test:\n${why}")
  endif()
endforeach()
execute_process(COMMAND ${GPG} --batch --export --output ${SELF_TEST}/key.gpg "pointer-sizes test"
                RESULT_VARIABLE status)
set(sums ${SELF_TEST}/SHA256SUMS)
set(verify ${GPGV} --keyring ${SELF_TEST}/key.gpg ${sums}.asc ${sums})
set(faults)
# gpgv's verdict on SHA256SUMS as <key> signs it, with <line> added once it is signed.
function(verdict key line result)
  file(WRITE ${sums} "0000000000000000000000000000000000000000000000000000000000000000  a.tar.gz\n")
  sign(${sums} "${key}" fault)
  if(fault)
    leave("${fault}")
  endif()
  file(APPEND ${sums} "${line}")
  execute_process(COMMAND ${verify} RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  set(${result} ${status} PARENT_SCOPE)
endfunction()
verdict("pointer-sizes test" "" signed)
if(NOT signed EQUAL 0)
  list(APPEND faults "gpgv refused the file its key signed (${signed})")
endif()
verdict("pointer-sizes test" "0000000000000000000000000000000000000000000000000000000000000000  b.deb\n" changed)
if(changed EQUAL 0)
  list(APPEND faults "gpgv accepted the signed file once it was changed")
endif()
verdict("another key" "" other)
if(other EQUAL 0)
  list(APPEND faults "gpgv accepted the file signed by another key")
endif()
execute_process(COMMAND gpgconf --kill all)
file(REMOVE_RECURSE ${home} ${SELF_TEST})
if(faults)
  list(JOIN faults "; " faults)
  message(FATAL_ERROR "the signature does not tell the release apart: ${faults}")
endif()
message("gpgv accepts the signed SHA256SUMS, and refuses it once it is changed or signed by another key")
