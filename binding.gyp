{
  "targets": [
    {
      "target_name": "vorel",
      "sources": [
        "src/module/module.cc",
        "src/module/options.cc",
        "src/module/warnings.cc",
        "src/module/counters.cc",
        "src/input/types.cc",
        "src/utilities/colour_distance.cc",
        "src/utilities/controls.cc",
        "src/utilities/format.cc"
      ],
      "include_dirs": ["src"],
      "dependencies": [
        "<!(node -p \"require('node-addon-api').targets\"):node_addon_api_except"
      ],
      "defines": ["NAPI_VERSION=10"],
      "cflags": ["-fvisibility=hidden", "-Wall", "-Wextra"],
      "cflags_cc": [
        "-fvisibility=hidden",
        "-Wall",
        "-Wextra",
        "<!@(pkg-config --cflags vips-cpp | sed 's/-I/-isystem /g')"
      ],
      "libraries": ["<!@(pkg-config --libs vips-cpp)"],
      "configurations": {
        "Release": {
          "cflags_cc": ["-O3"]
        }
      }
    }
  ]
}
