kt_add_fuzz_target(ktmsg_reader DEPS ktmsg)
kt_add_fuzz_target(kttime_text DEPS kt_util)
kt_add_fuzz_target(codecs DEPS kt_util)
kt_add_fuzz_target(ktfile_records DEPS kt_os)
kt_add_fuzz_target(ktstring_decode DEPS kt_util)
kt_add_fuzz_target(address_text DEPS kt_os)
kt_add_fuzz_target(stun_packets DEPS kt_comm)
kt_add_fuzz_target(rudp_datagram DEPS kt_comm)
kt_add_fuzz_target(qcf_decode DEPS kt_graphics)
# Images, extension sub-blocks and LZW codes are counted only by the data: 1 MB inputs hold
# a 2,048 x 2,048 frame's codes or some 70,000 images.
kt_add_fuzz_target(gif_decode MAX_LEN 1048576 DEPS kt_graphics)
kt_add_fuzz_target(png_load DEPS kt_graphics)
kt_add_fuzz_target(jpeg_load DEPS kt_graphics)
kt_add_fuzz_target(audio_decoders DEPS kt_sound)
kt_add_fuzz_target(rtp_depacketizer DEPS kt_rtp)
kt_add_fuzz_target(rtp_mjpeg_frames DEPS kt_rtp)
kt_add_fuzz_target(vp8_fragments DEPS kt_rtp)
# A pack's name runs to the end of the file and its fonts to 40,000,000 unpacked bytes (some
# 150 glyph tables): 1 MB inputs hold a name that long and the packed tables whole.
# Each of those fonts reads its table and is measured and drawn (about 10 s for the 150 on a
# loaded machine).
kt_add_fuzz_target(font_pack MAX_LEN 1048576 TIMEOUT 30 DEPS kt_fonts)
# An outline takes up to 2,048 points (the clipper's limit): 1 MB inputs hold it whole.
kt_add_fuzz_target(tesselation MAX_LEN 1048576 DEPS kt_graphics)
kt_add_fuzz_target(shade_template DEPS kt_graphics)
# A message carries up to 32,768 entries, each record its children (an escaped count takes
# any number) to 64 levels: 1 MB inputs hold some 37,000 records.
# Such an input builds and checks tens of thousands of surfaces (6 to 14 s alone on a loaded
# machine).
kt_add_fuzz_target(surface_messages MAX_LEN 1048576 TIMEOUT 30 DEPS kt_thin_client)
# A packet's body takes up to 3,000,000 bytes and a stream any number of packets: 1 MB inputs
# hold a body that long or 131,072 empty packets.
kt_add_fuzz_target(controller_stream MAX_LEN 1048576 DEPS kt_comm)
# 32 messages of up to 65,535 bytes: 1 MB inputs fill a chunked file over 16 of them.
kt_add_fuzz_target(downloads MAX_LEN 1048576 DEPS kt_comm)
# 32 messages of up to 65,535 bytes: 1 MB inputs carry a pack or a font file over 15 chunks.
kt_add_fuzz_target(font_chunks MAX_LEN 1048576 DEPS kt_thin_client)
kt_add_fuzz_target(relayed_stream DEPS kt_comm)
kt_add_fuzz_target(lan_locator DEPS kt_comm)
kt_add_fuzz_target(server_list_file DEPS kt_comm)
kt_add_fuzz_target(server_table DEPS kt_comm)
kt_add_fuzz_target(html_page DEPS kt_http)
kt_add_fuzz_target(html_table DEPS kt_http)
kt_add_fuzz_target(html_string_array DEPS kt_http)
# The RIFF walk's chunks and the samples are counted only by the image: 1 MB inputs hold
# some 100,000 chunks or a megabyte of samples.
kt_add_fuzz_target(wav_images MAX_LEN 1048576 DEPS kt_sound)
kt_add_fuzz_target(mp3_clips DEPS kt_sound)
kt_add_fuzz_target(tone_messages DEPS kt_sound)
# The store keeps up to 512 items and 512 templates: 1 MB inputs fill both and go past. An
# input that fills it decodes 513 pictures and checks the store after each (about 3 s alone
# on a loaded machine; past 10 s beside five other targets on it).
kt_add_fuzz_target(graphstore_messages MAX_LEN 1048576 TIMEOUT 30 DEPS kt_thin_client)
kt_add_fuzz_target(resource_cache_files DEPS kt_thin_client)
kt_add_fuzz_target(surface_configs DEPS kt_thin_client)
# A text takes up to 10,000 bytes: 64 KB inputs hold it with its commands.
kt_add_fuzz_target(text_configs MAX_LEN 65536 DEPS kt_thin_client)
# A list's item count and each item's rect or point count are bounded only by the message:
# 1 MB inputs reach lists of some 80,000 items or 260,000 points.
kt_add_fuzz_target(vector_lists MAX_LEN 1048576 DEPS kt_thin_client)
kt_add_fuzz_target(jpeg_get_size DEPS kt_jpeg_decoder)
kt_add_fuzz_target(jpeg_decode_yuv DEPS kt_jpeg_decoder)
kt_add_fuzz_target(h264_parameter_sets DEPS kt_h264)
kt_add_fuzz_target(rtsp_replies DEPS kt_rtsp)
kt_add_fuzz_target(surface_input DEPS kt_thin_client)
kt_add_fuzz_target(scroll_areas DEPS kt_thin_client)
kt_add_fuzz_target(session_messages DEPS kt_thin_client)
# Counts in a level (samples of a sensor field, points, entities) are bounded by the message, which
# carries up to 3 MB: inputs up to 1 MB reach what grows with them.
kt_add_fuzz_target(plan_levels MAX_LEN 1048576 DEPS kt_cfgdata)
kt_add_fuzz_target(button_configs DEPS kt_thin_client)
kt_add_fuzz_target(picture_content DEPS kt_thin_client kt_jpeg_decoder)
kt_add_fuzz_target(media_server DEPS kt_rtsp_server)
kt_add_fuzz_target(webcam_capture DEPS kt_platform_webcam)
target_include_directories(fuzz_webcam_capture PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
kt_add_fuzz_target(plan_views DEPS kt_planview)
# A text near the field's limit is laid out again on every step (0.7 s for one 37-byte input on
# an idle machine); under a loaded CI run such an input passed the default 10 s.
kt_add_fuzz_target(edit_text TIMEOUT 60 DEPS kt_thin_client)
kt_add_fuzz_target(image_local_frames DEPS kt_image_local)
kt_add_fuzz_target(rtsp_audio DEPS kt_rtsp_audio)
kt_add_fuzz_target(wake_word DEPS kt_rtsp_server)
# A mesh carries up to 16,000 indices, normals and positions, 256 children and 32 levels:
# 1 MB inputs hold the arrays full (about 450 KB).
kt_add_fuzz_target(plan_meshes MAX_LEN 1048576 DEPS kt_cfgdata)
kt_add_fuzz_target(passcode_file DEPS kt_launcher)
kt_add_fuzz_target(saved_systems_file DEPS kt_launcher)
kt_add_fuzz_target(launcher_link_texts DEPS kt_launcher)
kt_add_fuzz_target(text_editor DEPS kt_text_editor)
kt_add_fuzz_target(plan_editor DEPS kt_planview)
kt_add_fuzz_target(srtp_unprotect DEPS kt_srtp)
kt_add_fuzz_target(debug_host_pings DEPS kt_http)
# A stream profile's blob takes up to 1 MB: the input holds one at its limit beside the rest.
kt_add_fuzz_target(camera_media_configs MAX_LEN 1052672 DEPS kt_camera kt_media)
# A media file's bytes in memory, demultiplexed and decoded by the media surface's decoder:
# 64 KB takes a short real clip whole (the seeds are such clips).
kt_add_fuzz_target(media_demux MAX_LEN 65536 DEPS kt_media)
# Interleaved frames carry up to 65,535 bytes each: inputs up to 1 MB hold several whole.
kt_add_fuzz_target(rtsp_session MAX_LEN 1048576 DEPS kt_rtsp)
# The session forwards up to 128,000 bytes a receive: inputs up to 1 MB pass more than that
# each way.
kt_add_fuzz_target(tunnel_relay MAX_LEN 1048576 DEPS kt_comm)
