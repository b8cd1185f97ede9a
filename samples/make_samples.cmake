# Makes the sample diskettes (cmake -P, called by the `samples` target).
# Inputs: SRC (this folder), OUT (the output folder), ZVSAMPLE, ZVPACK, ZVPRTLIB, ZVSETUP and
# INSTALL_EXE (the first-stage installer).
# Output: OUT/disks/<diskette>/ for every diskette (see docs/sample-diskettes.md), the same as
# OUT/images/<diskette>.img, OUT/stamp;
# OUT/tree/<set>/ (the files packed into each set) and OUT/programs/ZVSETUP.EXE stay for the
# whole-program tests, which compare what the installation leaves with them.
cmake_minimum_required(VERSION 3.20)

foreach(v SRC OUT ZVSAMPLE ZVPACK ZVPRTLIB ZVSETUP INSTALL_EXE)
  if(NOT DEFINED ${v} OR "${${v}}" STREQUAL "")
    message(FATAL_ERROR "make_samples: ${v} not given")
  endif()
endforeach()

set(TREE ${OUT}/tree)
set(DISKS ${OUT}/disks)
set(PACKED ${OUT}/packed)
file(REMOVE_RECURSE ${TREE} ${DISKS} ${PACKED} ${OUT}/stamp)
file(MAKE_DIRECTORY ${TREE} ${DISKS} ${PACKED})

# 360 KB diskettes: the full set needs four of them, the demonstration set two volumes.
set(VOLUME_SIZE 362496)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " cmd "${ARGN}")
    message(FATAL_ERROR "make_samples: ${cmd} failed (${rc}):\n${out}${err}")
  endif()
endfunction()

# ---- The product tree of a set: the program directory, its manual, macros and fonts ----
# fonts: list of NAME=BYTES of the font files that give the set its bulk.
function(make_product_tree dir fonts)
  file(MAKE_DIRECTORY ${dir}/ZELVANE ${dir}/DOC ${dir}/MACROS ${dir}/PFONTS ${dir}/prt)
  foreach(tool zv.exe ZVFONT.EXE MAKEZV.EXE TFMLIB.EXE)
    file(COPY ${SRC}/product/${tool} DESTINATION ${dir}/ZELVANE)
  endforeach()
  run(${ZVSAMPLE} data ${dir}/ZELVANE)
  run(${ZVSAMPLE} testdoc ${dir}/ZELVANE)

  file(COPY ${SRC}/printers.txt DESTINATION ${dir}/prt)
  foreach(d hplj2:9000 hplj3:11000 epfx:4000 eplq:5000 ibmpro:3500)
    string(REPLACE ":" ";" nd ${d})
    list(GET nd 0 n)
    list(GET nd 1 size)
    run(${ZVSAMPLE} driver ${dir}/prt/${n}.drv ${n} ${size})
  endforeach()
  run(${ZVPRTLIB} -o ${dir}/ZELVANE/PRT.LIB ${dir}/prt/printers.txt)

  run(${ZVSAMPLE} text ${dir}/DOC/MANUAL.DOC "Zelvane 3.0 User's Manual" 60000)
  run(${ZVSAMPLE} text ${dir}/DOC/FONTS.DOC "Zelvane 3.0 Font Catalogue" 20000)
  run(${ZVSAMPLE} text ${dir}/MACROS/ZVDEMO.WPM "Zelvane demonstration macro" 1500)
  set(seed 1)
  foreach(f ${fonts})
    string(REPLACE "=" ";" nf ${f})
    list(GET nf 0 n)
    list(GET nf 1 size)
    run(${ZVSAMPLE} font ${dir}/PFONTS/${n} ${size} ${seed})
    math(EXPR seed "${seed} + 1")
  endforeach()
endfunction()

# The manifest of a product set: program files first (zv.exe patched with the trailer right
# after its member), then the manual, the macro and the fonts; members stored, shrunk and
# reduced. Every member is a catalogue item, tagged with the directory it lands in, so that the
# setup program's space check adds them up per directory.
function(write_product_manifest file dir base)
  file(GLOB fonts RELATIVE ${dir}/PFONTS ${dir}/PFONTS/*)
  list(SORT fonts)
  set(m "# ${base}: the product set of the sample distribution\n")
  string(APPEND m "base ${base}\nvolume ${VOLUME_SIZE}\nstamp 1991-06-01 12:00\n")
  string(APPEND m "T \"Zelvane 3.0 sample distribution\"\n")
  string(APPEND m "dir ZELVANE\n")
  foreach(f "zv.exe reduced3" "@patch" "ZVFONT.EXE shrunk" "MAKEZV.EXE reduced2"
            "TFMLIB.EXE stored" "PRT.LIB shrunk" "TEST.51 shrunk" "TEST.50 reduced4"
            "ZVFONT.DEF reduced1" "FKINDS.DAT stored" "MAPS51.DAT best" "MAPS50.DAT best"
            "TFM.LIB shrunk")
    if(f STREQUAL "@patch")
      string(APPEND m "patch\n")
      continue()
    endif()
    string(REPLACE " " ";" nm "${f}")
    list(GET nm 0 n)
    list(GET nm 1 meth)
    set(size "")
    if(n STREQUAL "zv.exe")
      # The program's item also holds the room for what the installation puts into the program
      # directory besides the set: the 74-byte trailer and the copy of the setup program.
      file(SIZE ${dir}/ZELVANE/${n} zvsize)
      file(SIZE ${DISK_PROGRAMS}/ZVSETUP.EXE setupsize)
      math(EXPR total "${zvsize} + 74 + ${setupsize}")
      set(size " size ${total}")
    endif()
    string(APPEND m "file ${dir}/ZELVANE/${n} method ${meth} item \"Zelvane program: ${n}\" tag ZELVANE${size}\n")
  endforeach()
  string(APPEND m "dir #5\\DOC\n")
  string(APPEND m "file ${dir}/DOC/MANUAL.DOC method shrunk item \"User's manual\" tag ZELVANE\n")
  string(APPEND m "file ${dir}/DOC/FONTS.DOC method reduced3 item \"Font catalogue\" tag ZELVANE\n")
  string(APPEND m "dir MACROS\n")
  string(APPEND m "file ${dir}/MACROS/ZVDEMO.WPM method stored item \"Demonstration macro\" tag MACROS\n")
  string(APPEND m "dir PFONTS\n")
  foreach(f ${fonts})
    string(APPEND m "file ${dir}/PFONTS/${f} method best item \"Font ${f}\" tag PFONTS\n")
  endforeach()
  file(WRITE ${file} "${m}")
endfunction()

function(pack manifest outdir)
  file(MAKE_DIRECTORY ${outdir})
  run(${ZVPACK} build ${manifest} -o ${outdir} -q)
endfunction()

# ---- The setup program as shipped: our binary with the trailer that "P" copies ----
set(DISK_PROGRAMS ${OUT}/programs)
file(MAKE_DIRECTORY ${DISK_PROGRAMS})
run(${ZVSAMPLE} trailer ${ZVSETUP} ${DISK_PROGRAMS}/ZVSETUP.EXE)
file(COPY_FILE ${INSTALL_EXE} ${DISK_PROGRAMS}/INSTALL.EXE)
file(CHMOD ${DISK_PROGRAMS}/INSTALL.EXE PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
     GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

function(copy_to_disk disk)
  file(MAKE_DIRECTORY ${DISKS}/${disk})
  foreach(f ${ARGN})
    file(COPY ${f} DESTINATION ${DISKS}/${disk})
  endforeach()
endfunction()

set(HANDOFF_FILES ${SRC}/text/twork2.bat ${SRC}/text/readme.1st ${SRC}/text/zvhelp.doc)
set(SETUP_FILES ${DISK_PROGRAMS}/ZVSETUP.EXE ${DISK_PROGRAMS}/INSTALL.EXE)

# ---- Full set ZELVANE on four diskettes ----
set(fonts)
foreach(face ROMAN SWISS COUR)
  foreach(pt 08 10 12 14)
    list(APPEND fonts ${face}${pt}.ZFN=120000)
  endforeach()
endforeach()
make_product_tree(${TREE}/full "${fonts}")
write_product_manifest(${PACKED}/zelvane.txt ${TREE}/full ZELVANE)
pack(${PACKED}/zelvane.txt ${PACKED}/zelvane)
file(GLOB volumes RELATIVE ${PACKED}/zelvane ${PACKED}/zelvane/ZELVANE.0*)
list(SORT volumes)
list(LENGTH volumes nvol)
if(nvol LESS 4)
  message(FATAL_ERROR "make_samples: the full set has ${nvol} volumes, the diskettes expect 4 or more")
endif()
# Disk 1 is in drive A when the setup program starts: it holds the programs, the catalogue and
# volume 1, and a copy of volume 3 that tells the setup program this is the full set. Volume k
# lies on disk k, so the prompts "Insert disk k of ZELVANE" name the right diskette. The files
# that install copies at the end are on the last disk too, which is in the drive by then.
copy_to_disk(install1 ${SETUP_FILES} ${HANDOFF_FILES} ${PACKED}/zelvane/ZELVANE.LOG
             ${PACKED}/zelvane/ZELVANE.001 ${PACKED}/zelvane/ZELVANE.003)
set(k 2)
while(NOT k GREATER nvol)
  math(EXPR idx "${k} - 1")
  list(GET volumes ${idx} v)
  copy_to_disk(install${k} ${PACKED}/zelvane/${v})
  math(EXPR k "${k} + 1")
endwhile()
copy_to_disk(install${nvol} ${HANDOFF_FILES})

# ---- Demonstration set ZIRIVA: one diskette holding both volumes ----
make_product_tree(${TREE}/demo "DEMO10.ZFN=250000;DEMO12.ZFN=200000")
write_product_manifest(${PACKED}/ziriva.txt ${TREE}/demo ZIRIVA)
pack(${PACKED}/ziriva.txt ${PACKED}/ziriva)
file(GLOB demo_volumes ${PACKED}/ziriva/ZIRIVA.0*)
list(LENGTH demo_volumes ndemo)
if(NOT ndemo EQUAL 2)
  message(FATAL_ERROR "make_samples: the demonstration set has ${ndemo} volumes, its diskette expects 2")
endif()
copy_to_disk(demo ${SETUP_FILES} ${HANDOFF_FILES} ${PACKED}/ziriva/ZIRIVA.LOG ${demo_volumes})

# ---- Plain font diskette ----
file(MAKE_DIRECTORY ${DISKS}/fonts-plain)
foreach(face ROMAN SWISS COURIER)
  run(${ZVSAMPLE} if3 ${DISKS}/fonts-plain/${face}.IF3 ${face})
endforeach()
file(MAKE_DIRECTORY ${TREE}/fontdata)
run(${ZVSAMPLE} data ${TREE}/fontdata)
foreach(f MAPS50.DAT MAPS51.DAT ZVFONT.DEF FKINDS.DAT)
  file(COPY ${TREE}/fontdata/${f} DESTINATION ${DISKS}/fonts-plain)
endforeach()

# ---- Archive font diskettes: one item a member, catalogue in stream order ----
# items: TAG|DESCRIPTION|DIR|FILE|BYTES|SEED|METHOD
function(archive_disk disk base)
  set(tree ${TREE}/${disk})
  file(MAKE_DIRECTORY ${tree})
  set(body "")
  set(lastdir "")
  foreach(item ${ARGN})
    string(REPLACE "|" ";" f "${item}")
    list(GET f 0 tag)
    list(GET f 1 desc)
    list(GET f 2 dir)
    list(GET f 3 name)
    list(GET f 4 size)
    list(GET f 5 seed)
    list(GET f 6 method)
    run(${ZVSAMPLE} font ${tree}/${name} ${size} ${seed})
    if(NOT dir STREQUAL lastdir)
      string(APPEND body "dir ${dir}\n")
      set(lastdir ${dir})
    endif()
    string(APPEND body "file ${tree}/${name} method ${method} item \"${desc}\" tag ${tag}\n")
  endforeach()
  file(WRITE ${PACKED}/${disk}.txt
       "# ${base}: an archive font diskette\nbase ${base}\nvolume ${VOLUME_SIZE}\nstamp 1991-06-01 12:00\n${body}")
  pack(${PACKED}/${disk}.txt ${PACKED}/${disk})
  file(GLOB files ${PACKED}/${disk}/*)
  copy_to_disk(${disk} ${files})
endfunction()

archive_disk(fonts-archive PFONT1
  "PFONTS|Times Roman 8-24 pt|PFONTS|TIMES.ZFN|30000|101|shrunk"
  "PFONTS|Helvetica 8-24 pt|PFONTS|HELV.ZFN|26000|102|reduced2"
  "PFONTS|Courier 10-12 pt|PFONTS|COURIER.ZFN|12000|103|stored"
  "PFONTS|Script 18 pt|PFONTS|SCRIPT.ZFN|9000|104|best"
  "ZELVANE|Font metrics for these fonts|PLYX|PFONT1.TFM|4000|105|reduced4"
  "PLYX|Font kinds of these fonts|PLYX|PFONT1.KND|800|106|stored")
archive_disk(fonts-archive2 PFONT2
  "PFONTS|Times Roman 8-24 pt (update)|PFONTS|TIMES.ZFN|30000|101|shrunk"
  "PFONTS|Gothic 14 pt|PFONTS|GOTHIC.ZFN|15000|107|reduced1")

# ---- A diskette without fonts ----
copy_to_disk(no-fonts ${SRC}/text/readme.1st)

# ---- The same diskettes as images, written by mtools (an independent FAT writer) ----
# Each in the smallest standard diskette that holds it; a debug build's programs outgrow even
# 2.88 MB, and then the image is a FAT16 volume just large enough. Files carry the set's stamp
# and the images a fixed serial number, so two builds give the same bytes.
find_program(MFORMAT mformat)
find_program(MCOPY mcopy)
if(NOT MFORMAT OR NOT MCOPY)
  message(FATAL_ERROR "make_samples: mformat and mcopy (Debian package mtools) are needed")
endif()
set(IMAGES ${OUT}/images)
set(STAGE ${OUT}/image-stage)
file(REMOVE_RECURSE ${IMAGES} ${STAGE})
file(MAKE_DIRECTORY ${IMAGES})
set(ENV{MTOOLS_SKIP_CHECK} 1)
set(ENV{SOURCE_DATE_EPOCH} 675777600)  # 1991-06-01 12:00 UTC
file(GLOB disk_dirs RELATIVE ${DISKS} ${DISKS}/*)
list(SORT disk_dirs)
foreach(disk ${disk_dirs})
  file(COPY ${DISKS}/${disk}/ DESTINATION ${STAGE}/${disk})
  file(GLOB staged ${STAGE}/${disk}/*)
  list(SORT staged)
  set(bytes 0)
  foreach(f ${staged})
    run(touch -h -d "1991-06-01 12:00:00" ${f})
    file(SIZE ${f} size)
    math(EXPR bytes "${bytes} + ${size}")
  endforeach()
  string(TOUPPER ${disk} label)
  string(REPLACE "-" "" label ${label})
  string(SUBSTRING ${label} 0 11 label)
  set(img ${IMAGES}/${disk}.img)
  set(done NO)
  foreach(kb 360 720 1200 1440 2880 0)
    file(REMOVE ${img})
    if(kb EQUAL 0)
      # 1 MB more than the files need, in sectors of a FAT16 volume of 2 heads of 32 sectors.
      math(EXPR sectors "(${bytes} / 1048576 + 2) * 2048")
      if(sectors LESS 32768)
        set(sectors 32768)
      endif()
      set(format -T ${sectors} -h 2 -s 32)
    else()
      set(format -f ${kb})
    endif()
    run(${MFORMAT} -C -i ${img} ${format} -v ${label} -N 19910601 ::)
    execute_process(COMMAND ${MCOPY} -i ${img} -s -m -o ${staged} ::
                    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
    if(rc EQUAL 0)
      set(done YES)
      break()
    endif()
  endforeach()
  if(NOT done)
    message(FATAL_ERROR "make_samples: ${disk} does not fit a diskette image")
  endif()
endforeach()
file(REMOVE_RECURSE ${STAGE})

file(WRITE ${OUT}/stamp "")
message(STATUS "Sample diskettes in ${DISKS}")
