// Compiled, never run: the declarations must accept real uses of the API and
// reject wrong ones.
import * as vorel from 'vorel';

async function usage(): Promise<void> {
  const meta: vorel.Metadata = await vorel.metadata('photo.jpg', { autoOrient: true, failOn: 'error' });
  const size: number = meta.autoOrient.width + (meta.size ?? 0);

  const { data, info } = await vorel.transform(Buffer.from([]), {
    resize: { width: 320, fit: 'crop', position: 'attention' },
    rotate: { angle: 90, beforeResize: true },
    composite: [{ input: { create: { width: 10, height: 10, channels: 4, background: '#ff000080' } }, blend: 'multiply' }],
    keep: ['exif', 'icc'],
    exif: { IFD0: { Copyright: 'me' } },
    format: 'webp',
    webp: { quality: 80, effort: 4 },
  });
  const bytes: Buffer = data;
  const width: number = info.width;

  const written: vorel.OutputInfo = await vorel.transform({ join: ['a.png', 'b.png'], across: 2 }, { file: 'out.png' });
  const stats: vorel.Stats = await vorel.stats({ raw: { data: new Uint8Array(12), width: 2, height: 2, channels: 3 } });
  const figures: vorel.CacheFigures = vorel.cache({ memory: 50 });
  const threads: number = vorel.concurrency(4);
  vorel.block(['VipsForeignLoadPdf']);
  const offByDefault: string[] = vorel.loaders().filter((row) => !row.default).map((row) => row.loader);
  vorel.enableLoaders();
  const bounded = await vorel.transform('in.svg', { read: { svgReferences: false }, limitOutputPixels: false, format: 'png' });
  const isolation: vorel.IsolationSettings = vorel.isolation({ isolate: ['pdf', 'svg'], memory: 512 });
  const versions: { vorel: string; libvips: string } = vorel.versions();
  const jpeg: vorel.FormatSupport = vorel.formats().jpeg;
  const controller = new AbortController();
  const avif = await vorel.transform(new Blob([]), { format: 'avif', timeoutMs: 1500 }, { signal: controller.signal });
  const set = await vorel.transform('photo.jpg', [{ resize: { width: 320 }, format: 'webp' }, { file: 'photo.heic' }]);
  const duplex: import('node:stream').Duplex = vorel.stream({ format: 'jpg', read: { maxBytes: 1 << 20 } });
  void [avif.info.mediaType, set.length, duplex];
  void [size, bytes, width, written, stats, figures, threads, isolation, versions, jpeg, offByDefault, bounded];

  // @ts-expect-error: isolate takes a mode or a list of names
  vorel.isolation({ isolate: 'some' });
  // @ts-expect-error: fit names are a closed list
  await vorel.transform('a.jpg', { resize: { fit: 'cover' } });
  // @ts-expect-error: unknown option names are refused
  await vorel.transform('a.jpg', { sharpne: 1 });
  // @ts-expect-error: a file output resolves to the info alone
  const { data: none } = await vorel.transform('a.jpg', { file: 'b.jpg' });
  void none;
}

void usage;
