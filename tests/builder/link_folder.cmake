# Makes the symbolic links the Windows build's link tests write through, on the build machine:
# Wine cannot make links itself. The tests write the files' bytes themselves.
# Run as: cmake -DFOLDER=dir -P link_folder.cmake
cmake_minimum_required(VERSION 3.20)
file(REMOVE_RECURSE "${FOLDER}")
file(MAKE_DIRECTORY "${FOLDER}/real")
file(WRITE "${FOLDER}/real/target.gba" "")
file(CREATE_LINK "real/target.gba" "${FOLDER}/link.gba" SYMBOLIC)
file(CREATE_LINK "rom.sms" "${FOLDER}/soft.gba" SYMBOLIC)
file(CREATE_LINK "out.gba" "${FOLDER}/rom-link.sms" SYMBOLIC)
