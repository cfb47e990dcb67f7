// The page's pictures, by role. Vite names each with its content hash.
import logo from './corvina.png';
import wechatQr from './wx.jpg';
import groupQr from './group.jpg';
import macPicture from './mac.png';
import linuxPicture from './linux.png';

export const pictures = { logo, wechatQr, groupQr, macPicture, linuxPicture } as const;
