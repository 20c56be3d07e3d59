// Texts of the manual setup guides and the client descriptions.
import { byLocale, type Row } from './rows';

const rows: Row[] = [];

export const guideDictionary = byLocale(rows);
