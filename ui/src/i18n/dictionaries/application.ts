// Texts of the Applications page and its dialogs.
import { byLocale, type Row } from './rows';

const rows: Row[] = [];

export const applicationDictionary = byLocale(rows);
