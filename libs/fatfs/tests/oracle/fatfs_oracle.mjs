// Runs upstream FatFs (the js-fatfs WebAssembly build) as the oracle of the
// FAT library tests.
//
//   node fatfs_oracle.mjs MODULE_DIR run IMAGE SCRIPT
//       executes the operation script (see fatfs_ops.h) on the image file and
//       prints one result line per operation, in the library tests' format
//   node fatfs_oracle.mjs MODULE_DIR mkfs CASES
//       for each line "SECTORS BLOCK FMT N_FAT ALIGN N_ROOT AU" of CASES formats an
//       in-memory drive and prints the result and every non-zero sector
//       (volume serial numbers masked)
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [moduleDir, mode, ...args] = process.argv.slice(2);
const FatFs = await import(pathToFileURL(path.join(moduleDir, 'dist', 'fatfs.js')).href);
const SS = 512;

class FileDisk {
    constructor(file) {
        this.fd = fs.openSync(file, 'r+');
        this.sectors = Math.floor(fs.fstatSync(this.fd).size / SS);
    }
    initialize() { return 0; }
    status() { return 0; }
    read(ff, pdrv, buff, sector, count) {
        const b = Buffer.alloc(count * SS);
        fs.readSync(this.fd, b, 0, b.length, Number(sector) * SS);
        ff.HEAPU8.set(b, buff);
        return FatFs.RES_OK;
    }
    write(ff, pdrv, buff, sector, count) {
        fs.writeSync(this.fd, ff.HEAPU8.subarray(buff, buff + count * SS), 0, count * SS, Number(sector) * SS);
        return FatFs.RES_OK;
    }
    ioctl(ff, pdrv, cmd, buff) { return ioctl(ff, cmd, buff, this.sectors, 1); }
}

class MemoryDisk {
    constructor(sectors, block) {
        this.sectors = sectors;
        this.block = block;
        this.data = new Map();
    }
    initialize() { return 0; }
    status() { return 0; }
    read(ff, pdrv, buff, sector, count) {
        for (let i = 0; i < count; i++) {
            const s = this.data.get(Number(sector) + i);
            ff.HEAPU8.fill(0, buff + i * SS, buff + (i + 1) * SS);
            if (s) ff.HEAPU8.set(s, buff + i * SS);
        }
        return FatFs.RES_OK;
    }
    write(ff, pdrv, buff, sector, count) {
        for (let i = 0; i < count; i++) {
            const s = Buffer.from(ff.HEAPU8.subarray(buff + i * SS, buff + (i + 1) * SS));
            if (s.every((b) => b === 0)) this.data.delete(Number(sector) + i);
            else this.data.set(Number(sector) + i, s);
        }
        return FatFs.RES_OK;
    }
    ioctl(ff, pdrv, cmd, buff) { return ioctl(ff, cmd, buff, this.sectors, this.block); }
}

function ioctl(ff, cmd, buff, sectors, block) {
    switch (cmd) {
    case FatFs.CTRL_SYNC: return FatFs.RES_OK;
    case FatFs.GET_SECTOR_COUNT: ff.setValue(buff, sectors, 'i32'); return FatFs.RES_OK;
    case FatFs.GET_SECTOR_SIZE: ff.setValue(buff, SS, 'i16'); return FatFs.RES_OK;
    case FatFs.GET_BLOCK_SIZE: ff.setValue(buff, block, 'i32'); return FatFs.RES_OK;
    default: return FatFs.RES_PARERR;
    }
}

// FNV-1a over bytes, as the C++ side computes it.
function fnv(bytes) {
    let h = 0x811c9dc5;
    for (const b of bytes) h = Math.imul(h ^ b, 0x01000193) >>> 0;
    return h.toString(16).padStart(8, '0');
}

function pattern(len, seed) {
    const b = Buffer.alloc(len);
    for (let i = 0; i < len; i++) b[i] = (seed * 31 + i * 7 + (i >> 9)) & 0xff;
    return b;
}

const out = [];
const emit = (s) => out.push(s);

async function mkfsCase(fields) {
    const [sectors, block, fmt, nFat, align, nRoot, au] = fields.map(Number);
    const disk = new MemoryDisk(sectors, block);
    const ff = await FatFs.create({ diskio: disk, codepage: 437 });
    const work = ff.malloc(4096);
    const res = ff.f_mkfs('0:', { fmt, n_fat: nFat, align, n_root: nRoot, au_size: au }, work, 4096);
    emit(`res ${res}`);
    for (const s of [...disk.data.keys()].sort((a, b) => a - b)) {
        const d = Buffer.from(disk.data.get(s));
        if (d[0] === 0xeb && d.subarray(3, 11).toString('latin1') === 'MSDOS5.0') {
            const at = d.subarray(82, 90).toString('latin1') === 'FAT32   ' ? 67 : 39;
            d.fill(0, at, at + 4);
        }
        emit(`S ${s} ${d.toString('hex')}`);
    }
}

if (mode === 'mkfs') {
    // one case per line of the file: SECTORS BLOCK FMT N_FAT ALIGN N_ROOT AU
    for (const line of fs.readFileSync(args[0], 'utf8').split('\n')) {
        if (!line.trim()) continue;
        emit(`case ${line.trim()}`);
        await mkfsCase(line.trim().split(/\s+/));
    }
} else if (mode === 'run') {
    const [image, script] = args;
    const disk = new FileDisk(image);
    const ff = await FatFs.create({ diskio: disk, codepage: 437 });
    const fatfs = ff.malloc(FatFs.sizeof_FATFS);
    const files = [];
    const buf = ff.malloc(1 << 16);
    const num = ff.malloc(8);
    const fno = ff.malloc(FatFs.sizeof_FILINFO);
    const dir = ff.malloc(FatFs.sizeof_DIR);
    const decode = (hex) => Buffer.from(hex, 'hex').toString('utf8');
    const fileOf = (slot) => {
        if (!files[slot]) files[slot] = ff.malloc(FatFs.sizeof_FIL);
        return files[slot];
    };
    const walk = (p) => {
        const rows = [];
        let r = ff.f_opendir(dir, p);
        if (r !== 0) return [`tree ${p} opendir ${r}`];
        const names = [];
        for (;;) {
            r = ff.f_readdir(dir, fno);
            if (r !== 0 || ff.FILINFO_fname(fno) === '') break;
            names.push([ff.FILINFO_fname(fno), ff.FILINFO_fattrib(fno) & FatFs.AM_DIR]);
        }
        ff.f_closedir(dir);
        for (const [name, isDir] of names) {
            const child = p.endsWith('/') ? p + name : p + '/' + name;
            if (isDir) {
                rows.push(`tree ${child} d`);
                rows.push(...walk(child));
            } else {
                const f = fileOf(63);
                ff.f_open(f, child, FatFs.FA_READ);
                const size = ff.f_size(f);
                const chunks = [];
                for (;;) {
                    ff.f_read(f, buf, 1 << 16, num);
                    const n = ff.getValue(num, 'i32');
                    if (n <= 0) break;
                    chunks.push(Buffer.from(ff.HEAPU8.subarray(buf, buf + n)));
                }
                ff.f_close(f);
                rows.push(`tree ${child} f ${size} ${fnv(Buffer.concat(chunks))}`);
            }
        }
        return rows;
    };
    emit(`mount ${ff.f_mount(fatfs, '0:', 1)}`);
    for (const line of fs.readFileSync(script, 'utf8').split('\n')) {
        if (!line) continue;
        const w = line.split(' ');
        const op = w[0];
        switch (op) {
        case 'open': emit(`open ${w[1]} ${ff.f_open(fileOf(+w[1]), '0:' + decode(w[3]), +w[2])}`); break;
        case 'write': {
            const data = pattern(+w[2], +w[3]);
            ff.HEAPU8.set(data, buf);
            const r = ff.f_write(fileOf(+w[1]), buf, data.length, num);
            emit(`write ${w[1]} ${r} ${r === 0 ? ff.getValue(num, 'i32') : 0}`);
            break;
        }
        case 'read': {
            const r = ff.f_read(fileOf(+w[1]), buf, +w[2], num);
            const n = r === 0 ? ff.getValue(num, 'i32') : 0;
            emit(`read ${w[1]} ${r} ${n} ${fnv(ff.HEAPU8.subarray(buf, buf + n))}`);
            break;
        }
        case 'seek': {
            const f = fileOf(+w[1]);
            const r = ff.f_lseek(f, +w[2]);
            emit(`seek ${w[1]} ${r} ${ff.f_tell(f)} ${ff.f_size(f)}`);
            break;
        }
        case 'trunc': {
            const f = fileOf(+w[1]);
            const r = ff.f_truncate(f);
            emit(`trunc ${w[1]} ${r} ${ff.f_size(f)}`);
            break;
        }
        case 'sync': emit(`sync ${w[1]} ${ff.f_sync(fileOf(+w[1]))}`); break;
        case 'close': emit(`close ${w[1]} ${ff.f_close(fileOf(+w[1]))}`); break;
        case 'mkdir': emit(`mkdir ${ff.f_mkdir('0:' + decode(w[1]))}`); break;
        case 'unlink': emit(`unlink ${ff.f_unlink('0:' + decode(w[1]))}`); break;
        case 'stat': {
            const r = ff.f_stat('0:' + decode(w[1]), fno);
            if (r !== 0) emit(`stat ${r}`);
            else if (ff.FILINFO_fattrib(fno) & FatFs.AM_DIR) emit(`stat 0 d`);
            else emit(`stat 0 f ${ff.FILINFO_fsize(fno)}`);
            break;
        }
        case 'opendir': {
            const r = ff.f_opendir(dir, '0:' + decode(w[1]));
            if (r === 0) ff.f_closedir(dir);
            emit(`opendir ${r}`);
            break;
        }
        case 'ls': {
            const r = ff.f_opendir(dir, '0:' + decode(w[1]));
            const names = [];
            if (r === 0) {
                while (ff.f_readdir(dir, fno) === 0 && ff.FILINFO_fname(fno) !== '') {
                    names.push(ff.FILINFO_fname(fno) + ((ff.FILINFO_fattrib(fno) & FatFs.AM_DIR) ? '/' : ''));
                }
                ff.f_closedir(dir);
            }
            emit(`ls ${r} ${names.join('|')}`);
            break;
        }
        case 'remount':
            ff.f_mount(0, '0:', 0);
            emit(`remount ${ff.f_mount(fatfs, '0:', 1)}`);
            break;
        case 'free': {
            const pfs = ff.malloc(4);
            const r = ff.f_getfree('0:', num, pfs);
            emit(`free ${r} ${r === 0 ? ff.getValue(num, 'i32') >>> 0 : 0}`);
            ff.free(pfs);
            break;
        }
        case 'label': {
            const r = ff.f_setlabel('0:' + decode(w[1]));
            const lab = ff.malloc(40);
            const g = ff.f_getlabel('0:', lab, 0);
            let s = '';
            for (let i = 0; ff.HEAPU8[lab + i]; i++) s += String.fromCharCode(ff.HEAPU8[lab + i]);
            emit(`label ${r} ${g} ${Buffer.from(s, 'latin1').toString('hex')}`);
            ff.free(lab);
            break;
        }
        case 'tree': out.push(...walk('0:/')); break;
        default: emit(`unknown ${op}`);
        }
    }
} else {
    console.error('usage: fatfs_oracle.mjs MODULE_DIR run IMAGE SCRIPT | mkfs ...');
    process.exit(2);
}
process.stdout.write(out.join('\n') + '\n');
