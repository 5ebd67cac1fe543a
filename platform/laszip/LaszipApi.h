#pragma once
// C interface of the LAS/LAZ point reader.
//
// The calling conventions are those of the LASzip library's C interface, so
// that code written against it reads files through this reader unchanged:
// every function answers 0 on success and a non-zero value on failure, after
// which laszip_get_error gives a message. A handle reads one file at a time
// and is used from one thread at a time; different handles are independent.
//
// Reading: laszip_create, laszip_open_reader, laszip_get_header_pointer,
// laszip_get_point_pointer, then laszip_read_point once per point (each call
// fills the point record that laszip_get_point_pointer handed out), optionally
// laszip_seek_point, and finally laszip_close_reader and laszip_destroy.
//
// Supported: LAS 1.0 to 1.4, point data formats 0 to 10 with any number of
// extra bytes, and LAZ files of the point-wise chunked compressor (items
// POINT10, GPSTIME11, RGB12 and BYTE of version 2, point formats 0 to 3 and
// the extra bytes) and of the layered chunked compressor (items POINT14,
// RGB14, RGBNIR14 and BYTE14 of version 3, point formats 6 to 8), with fixed
// or variable chunk sizes.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int laszip_BOOL;
typedef uint8_t laszip_U8;
typedef uint16_t laszip_U16;
typedef uint32_t laszip_U32;
typedef uint64_t laszip_U64;
typedef int8_t laszip_I8;
typedef int16_t laszip_I16;
typedef int32_t laszip_I32;
typedef int64_t laszip_I64;
typedef char laszip_CHAR;
typedef float laszip_F32;
typedef double laszip_F64;
typedef void* laszip_POINTER;

// A variable-length record that follows the public header. The identifiers
// are the file's fixed-width fields: not terminated when all 16 or 32
// characters are used. `data` holds record_length_after_header bytes (null
// when the record is empty).
typedef struct laszip_vlr {
  laszip_U16 reserved;
  laszip_CHAR user_id[16];
  laszip_U16 record_id;
  laszip_U16 record_length_after_header;
  laszip_CHAR description[32];
  laszip_U8* data;
} laszip_vlr_struct;

// An extended variable-length record stored after the points (LAS 1.4).
// `data` is null when the record is empty or larger than the reader loads
// into memory (16 MiB); record_length_after_header always gives its length.
typedef struct laszip_evlr {
  laszip_U16 reserved;
  laszip_CHAR user_id[16];
  laszip_U16 record_id;
  laszip_U64 record_length_after_header;
  laszip_CHAR description[32];
  laszip_U8* data;
} laszip_evlr_struct;

// The public header as the file stores it, presented as for the uncompressed
// file: point_data_format is the plain format number 0 to 10, and the LASzip
// record of a LAZ file is not listed among the VLRs (offset_to_point_data and
// number_of_variable_length_records are reduced by it).
typedef struct laszip_header {
  laszip_U16 file_source_ID;
  laszip_U16 global_encoding;
  laszip_U32 project_ID_GUID_data_1;
  laszip_U16 project_ID_GUID_data_2;
  laszip_U16 project_ID_GUID_data_3;
  laszip_CHAR project_ID_GUID_data_4[8];
  laszip_U8 version_major;
  laszip_U8 version_minor;
  laszip_CHAR system_identifier[32];
  laszip_CHAR generating_software[32];
  laszip_U16 file_creation_day;
  laszip_U16 file_creation_year;
  laszip_U16 header_size;
  laszip_U32 offset_to_point_data;
  laszip_U32 number_of_variable_length_records;
  laszip_U8 point_data_format;
  laszip_U16 point_data_record_length;
  laszip_U32 number_of_point_records;
  laszip_U32 number_of_points_by_return[5];
  laszip_F64 x_scale_factor;
  laszip_F64 y_scale_factor;
  laszip_F64 z_scale_factor;
  laszip_F64 x_offset;
  laszip_F64 y_offset;
  laszip_F64 z_offset;
  laszip_F64 max_x;
  laszip_F64 min_x;
  laszip_F64 max_y;
  laszip_F64 min_y;
  laszip_F64 max_z;
  laszip_F64 min_z;
  // LAS 1.3 and later (0 otherwise).
  laszip_U64 start_of_waveform_data_packet_record;
  // LAS 1.4 and later (0 otherwise).
  laszip_U64 start_of_first_extended_variable_length_record;
  laszip_U32 number_of_extended_variable_length_records;
  laszip_U64 extended_number_of_point_records;
  laszip_U64 extended_number_of_points_by_return[15];
  // Bytes of the header beyond the fields of its version.
  laszip_U32 user_data_in_header_size;
  laszip_U8* user_data_in_header;
  // number_of_variable_length_records entries.
  laszip_vlr_struct* vlrs;
  // Bytes between the last VLR and the point data.
  laszip_U32 user_data_after_header_size;
  laszip_U8* user_data_after_header;
  // number_of_extended_variable_length_records entries (LAS 1.4).
  laszip_evlr_struct* evlrs;
} laszip_header_struct;

// One point. For formats 0 to 5 the extended fields stay 0. For formats 6 to
// 10 the extended fields hold the record's values and the legacy fields are
// derived from them: classification is the extended class when it is below
// 32 and 0 otherwise, the flags are the low three classification flags,
// return number and number of returns are limited to 7, and scan_angle_rank
// is the scan angle in degrees (0.006 per step), rounded and clamped.
// rgb[3] is the near-infrared channel of formats 8 and 10.
typedef struct laszip_point {
  laszip_I32 X;
  laszip_I32 Y;
  laszip_I32 Z;
  laszip_U16 intensity;
  laszip_U8 return_number : 3;
  laszip_U8 number_of_returns : 3;
  laszip_U8 scan_direction_flag : 1;
  laszip_U8 edge_of_flight_line : 1;
  laszip_U8 classification : 5;
  laszip_U8 synthetic_flag : 1;
  laszip_U8 keypoint_flag : 1;
  laszip_U8 withheld_flag : 1;
  laszip_I8 scan_angle_rank;
  laszip_U8 user_data;
  laszip_U16 point_source_ID;
  laszip_I16 extended_scan_angle;
  laszip_U8 extended_point_type : 2;
  laszip_U8 extended_scanner_channel : 2;
  laszip_U8 extended_classification_flags : 4;
  laszip_U8 extended_classification;
  laszip_U8 extended_return_number : 4;
  laszip_U8 extended_number_of_returns : 4;
  laszip_U8 dummy[7];
  laszip_F64 gps_time;
  laszip_U16 rgb[4];
  laszip_U8 wave_packet[29];
  laszip_I32 num_extra_bytes;
  laszip_U8* extra_bytes;
} laszip_point_struct;

// Makes a reader handle (*pointer stays null when that fails).
laszip_I32 laszip_create(laszip_POINTER* pointer);

// The message of the last failure of this handle (*error is null when there
// was none). Answers non-zero only for a null handle or output pointer.
laszip_I32 laszip_get_error(laszip_POINTER pointer, laszip_CHAR** error);

// A note on something the reader tolerated in the file it opened (a missing
// chunk table, records it could not load); *warning is null when there is none.
laszip_I32 laszip_get_warning(laszip_POINTER pointer, laszip_CHAR** warning);

// Opens a LAS or LAZ file by its path (a narrow, UTF-8 string). is_compressed
// may be null; otherwise it is set to 1 for a LAZ file and 0 for a LAS file.
laszip_I32 laszip_open_reader(laszip_POINTER pointer, const laszip_CHAR* file_name, laszip_BOOL* is_compressed);

// The header of the open file; it stays valid until the reader is closed.
laszip_I32 laszip_get_header_pointer(laszip_POINTER pointer, laszip_header_struct** header_pointer);

// The point record that laszip_read_point fills; valid while the handle lives.
laszip_I32 laszip_get_point_pointer(laszip_POINTER pointer, laszip_point_struct** point_pointer);

// The number of points read so far: the index of the point the next
// laszip_read_point reads (0 after opening; a seek sets it). The file's total
// is in the header (the extended count of a LAS 1.4 file when it is set, the
// legacy count otherwise).
laszip_I32 laszip_get_point_count(laszip_POINTER pointer, laszip_I64* count);

// Positions the reader so that the next laszip_read_point reads the point
// with the given index (0 is the first point).
laszip_I32 laszip_seek_point(laszip_POINTER pointer, laszip_I64 index);

// Not in LASzip's own interface: the index of the first point of each chunk
// of an open LAZ file, from its chunk table, in file order (the first is 0),
// for splitting the reading among several handles: a seek to one of these
// points decodes nothing before it. *count is 0 (and *starts null) for a
// LAS file and for a LAZ file whose chunk table is missing or unusable. The
// array stays valid until the reader is closed.
laszip_I32 laszip_get_chunk_point_starts(laszip_POINTER pointer, const laszip_U64** starts, laszip_U64* count);

// Reads the next point into the point record. Fails after the last point, and
// when the file holds fewer points than its header claims or its data is
// damaged; the points read before stay valid.
laszip_I32 laszip_read_point(laszip_POINTER pointer);

// Closes the open file; the header pointer is invalid afterwards.
laszip_I32 laszip_close_reader(laszip_POINTER pointer);

// Frees the handle (closing a file that is still open).
laszip_I32 laszip_destroy(laszip_POINTER pointer);

#ifdef __cplusplus
}
#endif
