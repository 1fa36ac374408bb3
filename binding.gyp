{
  "targets": [
    {
      "target_name": "vorel",
      "sources": [
        "src/module/module.cc",
        "src/module/options.cc",
        "src/module/warnings.cc",
        "src/module/deadline.cc",
        "src/module/counters.cc",
        "src/module/introspection.cc",
        "src/module/buffers.cc",
        "src/module/job.cc",
        "src/module/environment.cc",
        "src/module/held_jobs.cc",
        "src/module/errors.cc",
        "src/module/attribution.cc",
        "src/input/formats.cc",
        "src/input/descriptor.cc",
        "src/input/bytes.cc",
        "src/input/loader_options.cc",
        "src/input/open.cc",
        "src/input/png_whole.cc",
        "src/image/metadata_fields.cc",
        "src/image/geometry.cc",
        "src/image/alpha.cc",
        "src/image/colour.cc",
        "src/image/sequential.cc",
        "src/operations/tone.cc",
        "src/operations/colour.cc",
        "src/operations/alpha.cc",
        "src/operations/boolean.cc",
        "src/operations/filters.cc",
        "src/operations/trim.cc",
        "src/operations/multipage.cc",
        "src/metadata/metadata_job.cc",
        "src/pipeline/pipeline_entry.cc",
        "src/pipeline/guards.cc",
        "src/pipeline/output_limit.cc",
        "src/pipeline/decode.cc",
        "src/pipeline/resize.cc",
        "src/pipeline/page_geometry.cc",
        "src/pipeline/effects.cc",
        "src/pipeline/colour_management.cc",
        "src/pipeline/output.cc",
        "src/pipeline/saver_options.cc",
        "src/pipeline/webp_encode.cc",
        "src/pipeline/worker.cc",
        "src/pipeline/memory_estimate.cc",
        "src/stats/stats_job.cc",
        "src/utilities/library_controls.cc",
        "src/utilities/format_listing.cc",
        "src/utilities/memory.cc",
        "src/utilities/libvips_options.cc",
        "src/utilities/colour_distance.cc",
        "src/isolate/confine.cc",
        "src/isolate/placement.cc",
        "src/isolate/shared_file.cc"
      ],
      "include_dirs": ["src"],
      "dependencies": [
        "<!(node -p \"require('node-addon-api').targets\"):node_addon_api_except_all"
      ],
      "defines": ["NAPI_VERSION=10"],
      "cflags": ["-fvisibility=hidden", "-Wall", "-Wextra"],
      "cflags_cc": [
        "-fvisibility=hidden",
        "-Wall",
        "-Wextra",
        "<!@(pkg-config --cflags vips-cpp libwebp libdeflate | sed 's/-I/-isystem /g')"
      ],
      "libraries": ["<!@(pkg-config --libs vips-cpp libwebp libdeflate)"],
      "configurations": {
        "Release": {
          "cflags_cc": ["-O3"]
        }
      }
    }
  ]
}
