kt_add_fuzz_target(ktmsg_reader DEPS ktmsg)
kt_add_fuzz_target(kttime_text DEPS kt_util)
kt_add_fuzz_target(codecs DEPS kt_util)
kt_add_fuzz_target(ktfile_records DEPS kt_os)
kt_add_fuzz_target(ktstring_decode DEPS kt_util)
kt_add_fuzz_target(address_text DEPS kt_os)
kt_add_fuzz_target(stun_packets DEPS kt_comm)
kt_add_fuzz_target(rudp_datagram DEPS kt_comm)
kt_add_fuzz_target(qcf_decode DEPS kt_graphics)
kt_add_fuzz_target(gif_decode DEPS kt_graphics)
kt_add_fuzz_target(png_load DEPS kt_graphics)
kt_add_fuzz_target(jpeg_load DEPS kt_graphics)
kt_add_fuzz_target(audio_decoders DEPS kt_sound)
kt_add_fuzz_target(rtp_depacketizer DEPS kt_rtp)
kt_add_fuzz_target(rtp_mjpeg_frames DEPS kt_rtp)
kt_add_fuzz_target(vp8_fragments DEPS kt_rtp)
kt_add_fuzz_target(font_pack DEPS kt_fonts)
# An outline takes up to 8,192 points (the clipper's limit): 1 MB inputs hold it whole.
kt_add_fuzz_target(tesselation MAX_LEN 1048576 DEPS kt_graphics)
kt_add_fuzz_target(shade_template DEPS kt_graphics)
kt_add_fuzz_target(surface_messages DEPS kt_thin_client)
kt_add_fuzz_target(controller_stream DEPS kt_comm)
kt_add_fuzz_target(downloads DEPS kt_comm)
kt_add_fuzz_target(font_chunks DEPS kt_thin_client)
kt_add_fuzz_target(relayed_stream DEPS kt_comm)
kt_add_fuzz_target(lan_locator DEPS kt_comm)
kt_add_fuzz_target(server_list_file DEPS kt_comm)
kt_add_fuzz_target(server_table DEPS kt_comm)
kt_add_fuzz_target(html_page DEPS kt_http)
kt_add_fuzz_target(html_table DEPS kt_http)
kt_add_fuzz_target(html_string_array DEPS kt_http)
kt_add_fuzz_target(wav_images DEPS kt_sound)
kt_add_fuzz_target(mp3_clips DEPS kt_sound)
kt_add_fuzz_target(tone_messages DEPS kt_sound)
# The store keeps up to 512 items and 512 templates: 1 MB inputs fill both and go past. An
# input that fills it decodes 513 pictures and checks the store after each (about 3 s alone
# on a loaded machine; past 10 s beside five other targets on it).
kt_add_fuzz_target(graphstore_messages MAX_LEN 1048576 TIMEOUT 30 DEPS kt_thin_client)
kt_add_fuzz_target(resource_cache_files DEPS kt_thin_client)
kt_add_fuzz_target(surface_configs DEPS kt_thin_client)
kt_add_fuzz_target(text_configs DEPS kt_thin_client)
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
kt_add_fuzz_target(plan_meshes DEPS kt_cfgdata)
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
