# Signs the release's SHA256SUMS with an OpenPGP key of the user's, through gpg: a detached,
# ASCII-armoured signature beside it, SHA256SUMS.asc. A Debian system verifies it with gpgv,
# which apt itself uses and every installation has; only the public key need be fetched.
#
#   cmake -DSUMS=<SHA256SUMS> -DKEY=<key id or fingerprint> [-DGPG=gpg] -P release/sign.cmake
#   cmake -DSELF_TEST=DIR [-DGPG=gpg] [-DGPGV=gpgv] -P release/sign.cmake
#       makes a key of its own in DIR, signs a small SHA256SUMS with it as above, and fails
#       unless gpgv accepts the signature and refuses it once a byte of the file changes
#
# The key stays in the user's keyring: nothing here holds or shows a secret.

cmake_minimum_required(VERSION 3.25)
if(NOT GPG)
  set(GPG gpg)
endif()

function(sign sums key)
  file(REMOVE ${sums}.asc)
  execute_process(COMMAND ${GPG} --batch --yes --local-user ${key} --armor --detach-sign --output ${sums}.asc ${sums}
                  RESULT_VARIABLE status ERROR_VARIABLE why)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gpg could not sign ${sums} with the key ${key}:\n${why}")
  endif()
endfunction()

if(NOT SELF_TEST)
  sign(${SUMS} ${KEY})
  message("${SUMS}.asc")
  return()
endif()

if(NOT GPGV)
  set(GPGV gpgv)
endif()
file(REMOVE_RECURSE ${SELF_TEST})
file(MAKE_DIRECTORY ${SELF_TEST})
# gpg-agent keeps its sockets in the home, and a socket's path holds at most 107 bytes: the
# home is a directory of this run's in TMPDIR, or /tmp where TMPDIR's path is too long.
set(tmp $ENV{TMPDIR})
string(LENGTH "${tmp}" length)
if(NOT tmp OR length GREATER 60)
  set(tmp /tmp)
endif()
execute_process(COMMAND mktemp -d ${tmp}/pointer-sizes-gnupg.XXXXXX OUTPUT_VARIABLE home
                OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot make a directory for gpg's home in ${tmp}")
endif()
set(ENV{GNUPGHOME} ${home})
function(leave why)
  execute_process(COMMAND gpgconf --kill all)
  file(REMOVE_RECURSE ${home} ${SELF_TEST})
  message(FATAL_ERROR "${why}")
endfunction()
execute_process(COMMAND ${GPG} --batch --passphrase "" --quick-generate-key "pointer-sizes test <test@invalid>"
                        ed25519 sign never
                RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE why)
if(NOT status EQUAL 0)
  leave("gpg could not make a key for the test:\n${why}")
endif()
execute_process(COMMAND ${GPG} --batch --export --output ${SELF_TEST}/key.gpg "pointer-sizes test"
                RESULT_VARIABLE status)
file(WRITE ${SELF_TEST}/SHA256SUMS "0000000000000000000000000000000000000000000000000000000000000000  a.tar.gz\n")
sign(${SELF_TEST}/SHA256SUMS "pointer-sizes test")

set(verify ${GPGV} --keyring ${SELF_TEST}/key.gpg ${SELF_TEST}/SHA256SUMS.asc ${SELF_TEST}/SHA256SUMS)
execute_process(COMMAND ${verify} RESULT_VARIABLE signed OUTPUT_QUIET ERROR_QUIET)
file(APPEND ${SELF_TEST}/SHA256SUMS "0000000000000000000000000000000000000000000000000000000000000000  b.deb\n")
execute_process(COMMAND ${verify} RESULT_VARIABLE changed OUTPUT_QUIET ERROR_QUIET)
execute_process(COMMAND gpgconf --kill all)
file(REMOVE_RECURSE ${home} ${SELF_TEST})
if(NOT signed EQUAL 0 OR changed EQUAL 0)
  message(FATAL_ERROR "gpgv gave ${signed} for the signed file and ${changed} for a changed one: "
                      "the signature does not tell them apart")
endif()
message("gpgv accepts the signed SHA256SUMS and refuses it once it is changed")
