"""The hardening check on the lines of readelf's and objdump's views that it reads, as they print
them for the host's static-pie program and the 64-bit Windows one."""

import pytest

import hardening

ELF = """  Type:                              DYN (Position-Independent Executable file)
  [27] .got              PROGBITS        0000000000152b08 151b08 0004e0 08  WA  0   0  8
  LOAD           0x001000 0x0000000000001000 0x0000000000001000 0x105071 0x105071 R E 0x1000
  LOAD           0x149ae8 0x000000000014aae8 0x000000000014aae8 0x00a8e8 0x0129e0 RW  0x1000
  GNU_STACK      0x000000 0x0000000000000000 0x0000000000000000 0x000000 0x000000 RW  0x10
  GNU_RELRO      0x149ae8 0x000000000014aae8 0x000000000014aae8 0x008518 0x008518 R   0x1
 0x000000000000001e (FLAGS)              BIND_NOW
 0x000000006ffffffb (FLAGS_1)            Flags: NOW PIE
"""

PE = """DllCharacteristics	00000160
					HIGH_ENTROPY_VA
					DYNAMIC_BASE
					NX_COMPAT
SizeOfStackReserve	0000000000200000
  9 .reloc        0000148c  00000001400e5000  00000001400e5000  000dfc00  2**2
"""


def test_a_hardened_elf_program_passes():
    assert hardening.elf_faults(ELF, "static-pie") == []


@pytest.mark.parametrize("name, old, new, says", [
    ("lazy_binding", "BIND_NOW\n 0x000000006ffffffb (FLAGS_1)            Flags: NOW", "\n (FLAGS_1) Flags: PIE",
     "BIND_NOW is not set"),
    ("executable_stack", "0x000000 0x000000 RW  0x10", "0x000000 0x000000 RWE 0x10", "the stack is executable"),
    ("not_movable", "Type:                              DYN", "Type:                              EXEC",
     "not of type DYN"),
    ("got_past_relro", "0x008518 0x008518 R", "0x000518 0x000518 R", ".got is not inside GNU_RELRO"),
    ("no_relro", "  GNU_RELRO", "  GNU_STACK_", "there is no GNU_RELRO segment"),
    ("no_got", "] .got ", "] .data ", "there is no .got to check"),
    ("writable_code", "0x105071 0x105071 R E", "0x105071 0x105071 RWE", "loaded writable and executable"),
    ("executable_data", "0x00a8e8 0x0129e0 RW ", "0x00a8e8 0x0129e0 RWE", "loaded writable and executable"),
])
def test_an_elf_program_wanting_in_one_way_is_told_so(name, old, new, says):
    assert old in ELF, name
    assert any(says in fault for fault in hardening.elf_faults(ELF.replace(old, new), "static-pie")), name


def test_a_program_not_built_to_move_need_not_be_dyn():
    assert hardening.elf_faults(ELF.replace("DYN (Position", "EXEC (Execut"), "static") == []


# A static program at a fixed address, as readelf shows sparc64's: no dynamic section, a
# .got outside GNU_RELRO, and its .iplt in a writable, executable segment.
STATIC = """  Type:                              EXEC (Executable file)
  [20] .got              PROGBITS        00000000003ffff8 1fffff8 000020 08  WA  0   0  8
  LOAD           0x000000 0x0000000000100000 0x0000000000100000 0x10f060 0x10f060 R E 0x100000
  LOAD           0x1fa3a0 0x00000000003fa3a0 0x00000000003fa3a0 0x0076e0 0x00f1e8 RW  0x100000
  GNU_STACK      0x000000 0x0000000000000000 0x0000000000000000 0x000000 0x000000 RW  0x10
  GNU_RELRO      0x1fa3a0 0x00000000003fa3a0 0x00000000003fa3a0 0x000c60 0x000c60 R   0x1
"""


@pytest.mark.parametrize("name, old, new, code, got, says", [
    ("sound", "", "", "", "", None),
    ("writable_code", "0x00f1e8 RW ", "0x00f1e8 RWE", "", "", "loaded writable and executable"),
    ("writable_code_for_its_abi", "0x00f1e8 RW ", "0x00f1e8 RWE", "its ABI's PLT", "", None),
    ("executable_stack", "0x000000 0x000000 RW  0x10", "0x000000 0x000000 RWE 0x10", "its ABI's PLT", "",
     "the stack is executable"),
    # Linked to move, it has a dynamic section, and is held to all of it.
    ("dynamic", "  GNU_STACK", "  DYNAMIC        0x1 0x1 0x1 0x1 0x1 RW  0x8\n  GNU_STACK", "", "",
     "BIND_NOW is not set"),
    ("dynamic_got_writable", "  GNU_STACK",
     "  DYNAMIC        0x1 0x1 0x1 0x1 0x1 RW  0x8\n (FLAGS) BIND_NOW\n  GNU_STACK", "", "", "is not inside GNU_RELRO"),
    ("dynamic_got_writable_for_its_linker", "  GNU_STACK",
     "  DYNAMIC        0x1 0x1 0x1 0x1 0x1 RW  0x8\n (FLAGS) BIND_NOW\n  GNU_STACK", "", "its linker", None),
])
def test_a_static_program_at_a_fixed_address_is_held_to_what_it_has(name, old, new, code, got, says):
    assert old in STATIC, name
    faults = hardening.elf_faults(STATIC.replace(old, new), "static", code, got)
    assert (faults == []) if says is None else any(says in fault for fault in faults), (name, faults)


def test_a_hardened_windows_program_passes():
    assert hardening.pe_faults(PE, "8") == []


@pytest.mark.parametrize("name, old, width, says", [
    ("not_movable", "\t\t\t\t\tDYNAMIC_BASE\n", "8", "DYNAMIC_BASE is not set"),
    ("data_executable", "\t\t\t\t\tNX_COMPAT\n", "8", "NX_COMPAT is not set"),
    ("low_entropy", "\t\t\t\t\tHIGH_ENTROPY_VA\n", "8", "HIGH_ENTROPY_VA is not set"),
    ("no_relocations", "  9 .reloc ", "8", "there is no .reloc section"),
])
def test_a_windows_program_wanting_in_one_way_is_told_so(name, old, width, says):
    assert old in PE, name
    assert any(says in fault for fault in hardening.pe_faults(PE.replace(old, ""), width)), name


def test_a_32_bit_windows_program_needs_no_high_entropy():
    assert hardening.pe_faults(PE.replace("\t\t\t\t\tHIGH_ENTROPY_VA\n", ""), "4") == []


@pytest.mark.parametrize("name, held, most, says", [
    ("sound", b"\x7fELF 8 bytes (where each byte has 8 bits) ", 64, None),
    ("too_big", b"\x7fELF" + b"\0" * 100, 64, "more than the 64"),
    ("names_the_build", b"\x7fELF /BUILD/main.cpp", 64, "where it was built"),
    ("names_the_source", b"\x7fELF assertion in /SOURCE/main.cpp", 64, "where it was built"),
])
def test_the_program_file_is_bounded_and_names_no_build_directory(tmp_path, name, held, most, says):
    build, source = tmp_path / "build", tmp_path / "source"
    program = tmp_path / "pointer-sizes"
    program.write_bytes(held.replace(b"/BUILD", bytes(build)).replace(b"/SOURCE", bytes(source)))
    faults = hardening.file_faults(program, [str(build), str(source)], most)
    assert (faults == []) if says is None else any(says in fault for fault in faults), (name, faults)
