# Test fixtures are built from assembly or C sources at build time with the Debian cross
# toolchains; no binary fixture is committed.
#
# quarvel_m68k_fixture(<name> SOURCES <files...> [LDFLAGS <flags...>] [CFLAGS <flags...>]
#                      [DEPENDS <files...>] [ORIGIN <addr>])
#   Assembles and links freestanding 68000 code, then writes <name>.elf and <name>.bin
#   (raw image, from ORIGIN, default 0) into the current binary directory.
#   The target <name> builds both; ${<name>_BIN} and ${<name>_ELF} hold the paths.
# quarvel_arm_fixture(<name> SOURCES ... [CPU <cpu>] [LDFLAGS ...] [ORIGIN <addr>])
#   The same for ARM (default -mcpu=xscale).

find_program(M68K_GCC m68k-linux-gnu-gcc)
find_program(M68K_OBJCOPY m68k-linux-gnu-objcopy)
find_program(ARM_GCC arm-linux-gnueabi-gcc)
find_program(ARM_OBJCOPY arm-linux-gnueabi-objcopy)

function(_quarvel_cross_fixture name gcc objcopy cpuflags)
  cmake_parse_arguments(F "" "ORIGIN" "SOURCES;LDFLAGS;CFLAGS;DEPENDS" ${ARGN})
  if(NOT F_ORIGIN)
    set(F_ORIGIN 0)
  endif()
  set(elf ${CMAKE_CURRENT_BINARY_DIR}/${name}.elf)
  set(bin ${CMAKE_CURRENT_BINARY_DIR}/${name}.bin)
  set(srcs)
  foreach(s IN LISTS F_SOURCES)
    get_filename_component(abs ${s} ABSOLUTE)
    list(APPEND srcs ${abs})
  endforeach()
  add_custom_command(
    OUTPUT ${elf} ${bin}
    COMMAND ${gcc} ${cpuflags} -nostdlib -nostartfiles -ffreestanding -static -O2
            -Wl,-Ttext=${F_ORIGIN} -Wl,--build-id=none ${F_CFLAGS} ${F_LDFLAGS} -o ${elf} ${srcs}
    COMMAND ${objcopy} -O binary ${elf} ${bin}
    DEPENDS ${srcs} ${F_DEPENDS}
    COMMENT "Building fixture ${name}"
    VERBATIM)
  add_custom_target(${name} DEPENDS ${elf} ${bin})
  set(${name}_BIN ${bin} PARENT_SCOPE)
  set(${name}_ELF ${elf} PARENT_SCOPE)
endfunction()

function(quarvel_m68k_fixture name)
  _quarvel_cross_fixture(${name} ${M68K_GCC} ${M68K_OBJCOPY} "-m68000" ${ARGN})
  set(${name}_BIN ${${name}_BIN} PARENT_SCOPE)
  set(${name}_ELF ${${name}_ELF} PARENT_SCOPE)
endfunction()

function(quarvel_arm_fixture name)
  cmake_parse_arguments(A "" "CPU" "" ${ARGN})
  if(NOT A_CPU)
    set(A_CPU xscale)
  endif()
  _quarvel_cross_fixture(${name} ${ARM_GCC} ${ARM_OBJCOPY} "-mcpu=${A_CPU};-marm" ${A_UNPARSED_ARGUMENTS})
  set(${name}_BIN ${${name}_BIN} PARENT_SCOPE)
  set(${name}_ELF ${${name}_ELF} PARENT_SCOPE)
endfunction()

# The one look-up of Python for the whole tree (its folders use Python3::Interpreter and
# ${Python3_EXECUTABLE} from here). Debian's interpreter comes first: scripts/bootstrap.sh
# installs the modules the fixtures and tests import there, and a version manager's shim early
# in PATH would start another interpreter, at a second of processor time per run, for each of
# the hundreds of runs of a build and its tests.
if(NOT DEFINED Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
  set(Python3_EXECUTABLE /usr/bin/python3)
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# quarvel_rom_fixture(<name> DESCRIPTION <file.toml> [SOURCES <files.S/.c...>] [ORIGIN <addr>]
#                     [CFLAGS <flags...>] [DAMAGED])
#   Writes the synthetic Palm OS ROM image <name>.rom from a description (tests/romkit/README.md)
#   and <name>.rom.txt, the independent decoder's reading of it, into the current binary
#   directory. SOURCES are assembled as the fixture <name>_code, linked at ORIGIN (default
#   0x10C08200: just past the headers of the default big ROM), and placed at that address;
#   the card headers' reset vector points at it; CFLAGS go to the compiler and linker, and
#   CODE_DEPENDS names further inputs of the code (headers, linker scripts). The
#   target <name> builds both files;
#   ${<name>_ROM} and ${<name>_DUMP} hold their paths. DAMAGED marks a description that breaks
#   the format on purpose: the decoder, which reads well-formed images only, then writes no dump.
set(QUARVEL_ROMKIT_DIR ${CMAKE_CURRENT_LIST_DIR}/../tests/romkit)

function(quarvel_rom_fixture name)
  cmake_parse_arguments(R "DAMAGED" "DESCRIPTION;ORIGIN" "SOURCES;CFLAGS;CODE_DEPENDS" ${ARGN})
  if(NOT R_ORIGIN)
    set(R_ORIGIN 0x10C08200)
  endif()
  get_filename_component(description ${R_DESCRIPTION} ABSOLUTE)
  set(rom ${CMAKE_CURRENT_BINARY_DIR}/${name}.rom)
  set(dump ${CMAKE_CURRENT_BINARY_DIR}/${name}.rom.txt)
  set(code_args)
  set(code_depends)
  if(R_SOURCES)
    quarvel_m68k_fixture(${name}_code SOURCES ${R_SOURCES} ORIGIN ${R_ORIGIN} CFLAGS ${R_CFLAGS}
      DEPENDS ${R_CODE_DEPENDS})
    set(code_args --code ${${name}_code_BIN} --code-address ${R_ORIGIN})
    set(code_depends ${${name}_code_BIN} ${name}_code)
  endif()
  set(decode COMMAND ${Python3_EXECUTABLE} ${QUARVEL_ROMKIT_DIR}/romdecode.py ${rom} -o ${dump})
  set(outputs ${rom} ${dump})
  if(R_DAMAGED)
    set(decode)
    set(outputs ${rom})
    set(dump)
  endif()
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${Python3_EXECUTABLE} ${QUARVEL_ROMKIT_DIR}/romkit.py ${description} -o ${rom} ${code_args}
    ${decode}
    DEPENDS ${description} ${QUARVEL_ROMKIT_DIR}/romkit.py ${QUARVEL_ROMKIT_DIR}/romdecode.py
            ${code_depends}
    COMMENT "Building ROM ${name}"
    VERBATIM)
  add_custom_target(${name} DEPENDS ${outputs})
  set(${name}_ROM ${rom} PARENT_SCOPE)
  set(${name}_DUMP ${dump} PARENT_SCOPE)
endfunction()

# quarvel_fake_palmos_rom(<name> DESCRIPTION <file.toml>)
#   A ROM kit image around the fake Palm OS (tests/romkit/fakeos, see the ROM kit's README):
#   freestanding 68000 C and assembly, linked by its own script so that the entry table comes
#   first and no writable section exists. Paths as quarvel_rom_fixture.
set(QUARVEL_FAKEOS_DIR ${QUARVEL_ROMKIT_DIR}/fakeos)
function(quarvel_fake_palmos_rom name)
  cmake_parse_arguments(O "" "DESCRIPTION" "" ${ARGN})
  quarvel_rom_fixture(${name} DESCRIPTION ${O_DESCRIPTION}
    SOURCES ${QUARVEL_FAKEOS_DIR}/start.S ${QUARVEL_FAKEOS_DIR}/fakeos.c ${QUARVEL_FAKEOS_DIR}/datamgr.c
    CFLAGS -I${QUARVEL_FAKEOS_DIR} -fno-pic -fno-pie -no-pie -fno-builtin -fno-tree-loop-distribute-patterns
           -fno-asynchronous-unwind-tables --param=min-pagesize=0 -Wall -Wextra -Werror
           -Wl,-z,noexecstack -Wl,-T,${QUARVEL_FAKEOS_DIR}/fakeos.ld
    CODE_DEPENDS ${QUARVEL_FAKEOS_DIR}/fakeos.ld ${QUARVEL_FAKEOS_DIR}/FakePalmOS.h
                 ${QUARVEL_FAKEOS_DIR}/FakeOsInternal.h)
  set(${name}_ROM ${${name}_ROM} PARENT_SCOPE)
  set(${name}_DUMP ${${name}_DUMP} PARENT_SCOPE)
endfunction()
