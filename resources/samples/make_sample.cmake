# Packs the files below the working directory into the zip archive OUTPUT, with relative
# names and a fixed date, so the same sources always give the same archive.
#   cmake -DOUTPUT=<archive> -P make_sample.cmake   (run in the sample's folder)
file(GLOB_RECURSE entries LIST_DIRECTORIES false RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
    ${CMAKE_CURRENT_SOURCE_DIR}/*)
list(SORT entries)
file(ARCHIVE_CREATE OUTPUT ${OUTPUT} PATHS ${entries} FORMAT zip MTIME "2016-11-03 12:00:00")
