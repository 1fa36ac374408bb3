// Types of the vorel API.

/// <reference types="node" />

export type Colour = string | [number, number, number] | [number, number, number, number];

export type Gravity =
  | 'centre' | 'north' | 'east' | 'south' | 'west' | 'northeast' | 'southeast' | 'southwest' | 'northwest';

export type Colourspace =
  | 'multiband' | 'b-w' | 'histogram' | 'xyz' | 'lab' | 'cmyk' | 'labq' | 'rgb' | 'cmc' | 'lch' | 'labs'
  | 'srgb' | 'yxy' | 'fourier' | 'rgb16' | 'grey16' | 'matrix' | 'scrgb' | 'hsv' | 'oklab' | 'oklch';

export type Depth =
  | 'uchar' | 'char' | 'ushort' | 'short' | 'uint' | 'int' | 'float' | 'complex' | 'double' | 'dpcomplex';

export type Align = 'low' | 'centre' | 'high';

export type Bytes = Buffer | ArrayBuffer | NodeJS.TypedArray;

export interface RawInput {
  raw: {
    data: Bytes;
    width: number;
    height: number;
    channels: number;
    depth?: Depth;
    premultiplied?: boolean;
    pageHeight?: number;
  };
}

export interface CreateInput {
  create: {
    width: number;
    height: number;
    channels: 1 | 2 | 3 | 4;
    background?: Colour;
    noise?: { type: 'gaussian'; mean?: number; sigma?: number };
    pageHeight?: number;
  };
}

export interface TextInput {
  text: {
    text: string;
    font?: string;
    fontfile?: string;
    width?: number;
    height?: number;
    align?: Align;
    justify?: boolean;
    dpi?: number;
    rgba?: boolean;
    spacing?: number;
    wrap?: 'word' | 'char' | 'word-char' | 'none';
  };
}

/** Encoded bytes that arrive over time, gathered before decoding. */
export type StreamInput = NodeJS.ReadableStream | ReadableStream<Uint8Array> | Blob | AsyncIterable<Uint8Array>;

/** A path, encoded bytes, or a description of pixels to make. */
export type Input =
  | string | Bytes | StreamInput | { file: string } | { buffer: Bytes } | RawInput | CreateInput | TextInput;

export interface JoinInput {
  join: Input[];
  across?: number;
  shim?: number;
  background?: Colour;
  halign?: Align;
  valign?: Align;
  animated?: boolean;
}

export interface ReadOptions {
  failOn?: 'none' | 'truncated' | 'error' | 'warning';
  limitInputPixels?: number | boolean;
  limitInputChannels?: number | false;
  unlimited?: boolean;
  autoOrient?: boolean;
  sequentialRead?: boolean;
  density?: number;
  ignoreIcc?: boolean;
  pages?: number;
  page?: number;
  subifd?: number;
  level?: number;
  pdfBackground?: Colour;
  jp2Oneshot?: boolean;
  svgStylesheet?: string;
  svgHighBitdepth?: boolean;
  /** The most bytes read from a stream input (default 256 MiB). */
  maxBytes?: number;
  /** Let an SVG read by path embed the files it refers to (images, text, style sheets) from its directory and below; off by default, as those may be other users' files. */
  svgReferences?: boolean;
}

export interface Region {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface CompositeLayer {
  input: Input;
  read?: ReadOptions;
  blend?:
    | 'clear' | 'source' | 'over' | 'in' | 'out' | 'atop' | 'dest' | 'dest-over' | 'dest-in' | 'dest-out'
    | 'dest-atop' | 'xor' | 'add' | 'saturate' | 'multiply' | 'screen' | 'overlay' | 'darken' | 'lighten'
    | 'colour-dodge' | 'colour-burn' | 'hard-light' | 'soft-light' | 'difference' | 'exclusion';
  gravity?: Gravity;
  left?: number;
  top?: number;
  tile?: boolean;
  premultiplied?: boolean;
}

export type Format =
  | 'input' | 'jpeg' | 'jpg' | 'png' | 'webp' | 'gif' | 'tiff' | 'tif' | 'heif' | 'avif' | 'heic' | 'jxl' | 'jp2'
  | 'dz' | 'raw' | 'v';

/** The work done on one image, in the pipeline's fixed order. */
export interface Work {
  read?: ReadOptions;
  extract?: Region;
  trim?: boolean | { background?: Colour; threshold?: number; lineArt?: boolean; margin?: number };
  resize?: {
    width?: number;
    height?: number;
    fit?: 'crop' | 'embed' | 'max' | 'min' | 'ignore_aspect';
    position?: Gravity | 'entropy' | 'attention';
    background?: Colour;
    kernel?: 'nearest' | 'linear' | 'cubic' | 'mitchell' | 'lanczos2' | 'lanczos3' | 'mks2013' | 'mks2021';
    withoutEnlargement?: boolean;
    withoutReduction?: boolean;
    fastShrinkOnLoad?: boolean;
  };
  crop?: Region;
  rotate?: number | { angle?: number; background?: Colour; beforeResize?: boolean };
  orientBeforeResize?: boolean;
  flip?: boolean;
  flop?: boolean;
  extend?: {
    top?: number;
    bottom?: number;
    left?: number;
    right?: number;
    background?: Colour;
    with?: 'background' | 'copy' | 'repeat' | 'mirror' | 'black' | 'white';
  };
  affine?: {
    matrix: [number, number, number, number];
    background?: Colour;
    idx?: number;
    idy?: number;
    odx?: number;
    ody?: number;
    interpolator?: 'nearest' | 'bilinear' | 'bicubic' | 'lbb' | 'nohalo' | 'vsqbs';
  };
  median?: number;
  threshold?: number | { value?: number; greyscale?: boolean };
  dilate?: number;
  erode?: number;
  blur?: number | { sigma?: number; precision?: 'integer' | 'float' | 'approximate'; minAmplitude?: number };
  mildBlur?: boolean;
  flatten?: boolean | { background?: Colour };
  unflatten?: boolean;
  convolve?: { width: number; height: number; kernel: number[]; scale?: number; offset?: number };
  recomb?: number[][];
  modulate?: { brightness?: number; saturation?: number; hue?: number; lightness?: number };
  sharpen?: number | { sigma?: number; m1?: number; m2?: number; x1?: number; y2?: number; y3?: number };
  mildSharpen?: boolean;
  gamma?: number | { in?: number; out?: number };
  linear?: { a?: number[]; b?: number[] };
  normalise?: boolean | { lower?: number; upper?: number };
  clahe?: { width: number; height: number; maxSlope?: number };
  boolean?: { input: Input; read?: ReadOptions; op: 'and' | 'or' | 'eor' | 'lshift' | 'rshift' };
  bandBoolean?: 'and' | 'or' | 'eor';
  tint?: Colour;
  greyscale?: boolean;
  negate?: boolean | { alpha?: boolean };
  removeAlpha?: boolean;
  ensureAlpha?: number;
  extractChannel?: number | 'red' | 'green' | 'blue' | 'alpha';
  joinChannels?: Input[];
  composite?: CompositeLayer[];
  colourspace?: Colourspace;
  pipelineColourspace?: Colourspace;
  /** Of every ICC profile conversion, e.g. of CMYK input to the working space; default 'perceptual'. */
  renderingIntent?: 'perceptual' | 'relative' | 'saturation' | 'absolute' | 'auto';
  keep?: Array<'exif' | 'xmp' | 'iptc' | 'icc' | 'other' | 'gainmap' | 'all'>;
  icc?: string;
  exif?: Partial<Record<'IFD0' | 'IFD1' | 'IFD2' | 'IFD3', Record<string, string>>>;
  exifMerge?: boolean;
  xmp?: string;
  orientation?: 1 | 2 | 3 | 4 | 5 | 6 | 7 | 8;
  density?: number;
  gainMap?: 'keep' | 'apply';
  animation?: { delay?: number | number[]; loop?: number };
  timeout?: number;
  /** The time limit in milliseconds, rounded up to whole seconds. */
  timeoutMs?: number;
  /** Largest image in pixels the options may make, as the result or on the way; false lifts it; by default the input's pixel limit. */
  limitOutputPixels?: number | false;
  format?: Format;
  file?: string;
  copyData?: boolean;
  jpeg?: {
    quality?: number;
    progressive?: boolean;
    chromaSubsampling?: '4:2:0' | '4:4:4';
    trellisQuantisation?: boolean;
    quantisationTable?: number;
    overshootDeringing?: boolean;
    optimiseScans?: boolean;
    optimiseCoding?: boolean;
  };
  png?: {
    progressive?: boolean;
    compressionLevel?: number;
    adaptiveFiltering?: boolean;
    palette?: boolean;
    quality?: number;
    effort?: number;
    bitdepth?: 1 | 2 | 4 | 8 | 16;
    dither?: number;
  };
  webp?: {
    quality?: number;
    alphaQuality?: number;
    lossless?: boolean;
    nearLossless?: boolean;
    smartSubsample?: boolean;
    smartDeblock?: boolean;
    preset?: 'default' | 'picture' | 'photo' | 'drawing' | 'icon' | 'text';
    effort?: number;
    minSize?: boolean;
    mixed?: boolean;
    exact?: boolean;
  };
  gif?: {
    bitdepth?: number;
    effort?: number;
    dither?: number;
    interFrameMaxError?: number;
    interPaletteMaxError?: number;
    keepDuplicateFrames?: boolean;
    reuse?: boolean;
    progressive?: boolean;
  };
  tiff?: {
    quality?: number;
    compression?: 'none' | 'jpeg' | 'deflate' | 'packbits' | 'ccittfax4' | 'lzw' | 'webp' | 'zstd' | 'jp2k';
    predictor?: 'none' | 'horizontal' | 'float';
    bigtiff?: boolean;
    pyramid?: boolean;
    bitdepth?: 1 | 2 | 4 | 8;
    miniswhite?: boolean;
    tile?: boolean;
    tileWidth?: number;
    tileHeight?: number;
    xres?: number;
    yres?: number;
    resolutionUnit?: 'cm' | 'inch';
  };
  heif?: {
    quality?: number;
    compression?: 'hevc' | 'avc' | 'jpeg' | 'av1';
    effort?: number;
    chromaSubsampling?: '4:2:0' | '4:4:4';
    lossless?: boolean;
    bitdepth?: 8 | 10 | 12;
    tune?: string;
    encoder?: string;
  };
  jxl?: {
    distance?: number;
    decodingTier?: number;
    bitdepth?: 8 | 16;
    effort?: number;
    lossless?: boolean;
    progressive?: boolean;
  };
  jp2?: { quality?: number; lossless?: boolean; tileWidth?: number; tileHeight?: number; chromaSubsampling?: '4:2:0' | '4:4:4' };
  raw?: { depth?: Depth };
  tile?: {
    size?: number;
    overlap?: number;
    angle?: 0 | 90 | 180 | 270;
    background?: Colour;
    skipBlanks?: number;
    container?: 'fs' | 'zip' | 'szi';
    layout?: 'dz' | 'zoomify' | 'google' | 'iiif' | 'iiif3';
    format?: 'jpeg' | 'png' | 'webp';
    depth?: 'onepixel' | 'onetile' | 'one';
    centre?: boolean;
    id?: string;
    basename?: string;
  };
}

export interface OutputInfo {
  format: string;
  /** Absent for a pyramid written as a directory tree. */
  mediaType?: string;
  width: number;
  height: number;
  channels: number;
  depth?: Depth;
  premultiplied: boolean;
  cropOffsetLeft?: number;
  cropOffsetTop?: number;
  attentionX?: number;
  attentionY?: number;
  trimOffsetLeft?: number;
  trimOffsetTop?: number;
  textAutofitDpi?: number;
  pageHeight?: number;
  pages?: number;
  hasAlpha: boolean;
  size?: number;
}

export interface Metadata {
  format: string;
  mediaType?: string;
  size?: number;
  width: number;
  height: number;
  space: string;
  channels: number;
  depth: string;
  density?: number;
  chromaSubsampling?: string;
  isProgressive: boolean;
  isPalette: boolean;
  bitsPerSample?: number;
  pages?: number;
  pageHeight?: number;
  loop?: number;
  delay?: number[];
  pagePrimary?: number;
  compression?: string;
  resolutionUnit?: string;
  formatMagick?: string;
  levels?: Array<{ width: number; height: number }>;
  subifds?: number;
  background?: { r: number; g: number; b: number } | { gray: number };
  hasProfile: boolean;
  hasAlpha: boolean;
  orientation?: number;
  autoOrient: { width: number; height: number };
  exif?: Buffer;
  icc?: Buffer;
  iptc?: Buffer;
  xmp?: Buffer;
  xmpAsString?: string;
  tifftagPhotoshop?: Buffer;
  gainMap?: { image: Buffer };
  comments?: Array<{ keyword: string; text: string }>;
}

export interface BandStatistics {
  min: number;
  max: number;
  sum: number;
  squaresSum: number;
  mean: number;
  stdev: number;
  minX: number;
  minY: number;
  maxX: number;
  maxY: number;
}

export interface Stats {
  channels: BandStatistics[];
  isOpaque: boolean;
  entropy: number;
  sharpness: number;
  dominant: { r: number; g: number; b: number };
}

export interface CacheFigures {
  memory: { current: number; high: number; max: number };
  files: { current: number; max: number };
  items: { current: number; max: number };
}

export interface FormatSupport {
  id: string;
  input: { file: boolean; buffer: boolean; stream: boolean; fileSuffix?: string[] };
  output: { file: boolean; buffer: boolean; stream: boolean };
}

/** Where risky formats are decoded, and the caps of the decoder processes. */
export interface IsolationSettings {
  /** 'untrusted' (default): the formats libvips marks untrusted; 'all', 'none', or format names. */
  isolate: 'untrusted' | 'all' | 'none' | string[];
  /** Megabytes each decoder process may allocate (default 1024). */
  memory: number;
  /** Seconds of time and processor time of an isolated job without its own timeout (default 30). */
  time: number;
  /** Decoder processes at most (default: the cores, at most 4). */
  processes: number;
}

/** Options of every job function. */
export interface CallOptions {
  /** Aborting it stops the job; the promise rejects with an AbortError (code "ABORT_ERR"). */
  signal?: AbortSignal;
}

export function metadata(input: Input, read?: ReadOptions, options?: CallOptions): Promise<Metadata>;
export function stats(input: Input, read?: ReadOptions, options?: CallOptions): Promise<Stats>;
export function transform(input: Input | JoinInput, work: Work & { file: string }, options?: CallOptions): Promise<OutputInfo>;
export function transform(
  input: Input | JoinInput, work?: Work, options?: CallOptions,
): Promise<{ data: Buffer; info: OutputInfo }>;
/** Several outputs from one read, one result per work, in order. */
export function transform(
  input: Input | JoinInput, works: Work[], options?: CallOptions,
): Promise<Array<OutputInfo | { data: Buffer; info: OutputInfo }>>;
/** A Duplex: encoded bytes in, the encoded result out; emits 'info' before the data. */
export function stream(work?: Omit<Work, 'file'>, options?: CallOptions): import('node:stream').Duplex;
export function cache(limits?: false | { memory?: number; files?: number; items?: number }): CacheFigures;
export function concurrency(threads?: number): number;
/**
 * The process-wide memory budget in MB: jobs wait until their estimated
 * working set fits, and one that cannot fit fails with ERR_MEMORY_LIMIT.
 * Defaults to half the machine's (or the control group's) memory.
 */
export function limits(settings?: { memory?: number }): { memory: number };
export function simd(enabled?: boolean): boolean;
export function block(operations: string[]): void;
export function unblock(operations: string[]): void;
/** A loader vorel leaves off (or notes) by default, and why. */
export interface LoaderPolicy {
  /** libvips base class, e.g. "VipsForeignLoadFits". */
  loader: string;
  reads: string;
  /** Whether the loader is on when vorel loads. */
  default: boolean;
  /** Whether it is on now. */
  enabled: boolean;
  why: string;
}
/** The loader table, for the loaders this libvips has. */
export function loaders(): LoaderPolicy[];
/** Turns on every loader that is off by default; for trusted files only. */
export function enableLoaders(): void;
export function counters(): { queue: number; process: number };
export function isolation(settings?: Partial<IsolationSettings>): IsolationSettings;
export function versions(): { vorel: string; libvips: string };
export function formats(): Record<string, FormatSupport>;
/** The native functions, which take complete, unchecked option objects. */
export const native: Record<string, (...args: any[]) => any>;
