# The E57 writer used by the tests and benchmarks writes sound files: page
# checksums, XML, packets and bit-packed fields checked by independent means,
# and its checksum convention proven on the sample files of another tool.
add_test(NAME E57TestWriter.WritesSoundFixtures
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/e57_writer_check.py
                 ${CMAKE_SOURCE_DIR}/../shared/testdata)
